#!/usr/bin/env bash
# A one-node SLURM cluster on this machine, for trying the job-array scan and
# for CI: munged, slurmctld and slurmd from Debian's slurm-wlm and munge, with
# every key, socket, pid, state and log file under build/slurm.
#
#   tools/slurm/local-cluster.sh start   writes build/slurm/slurm.conf, starts the
#                                        three daemons and waits until the node is idle
#   tools/slurm/local-cluster.sh stop    cancels the cluster's jobs and ends exactly the
#                                        processes that start launched, by their ids
#   tools/slurm/local-cluster.sh env     prints the export line that points sbatch,
#                                        squeue and scancel at this cluster
#
# No cgroups are needed (process tracking by the Linux process table, no task
# plugin, no accounting). The daemons run as the calling user; as root, munged
# needs --force.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dir="$top/build/slurm"
conf="$dir/slurm.conf"
pids="$dir/pids"
socket="$dir/munge/munge.socket.2"

# The first port at or above $1 that nothing on this host listens on.
free_port() {
  local port=$1
  while ss -Htln "sport = :$port" 2>/dev/null | grep -q .; do port=$((port + 1)); done
  echo "$port"
}

write_conf() {
  local host cpus ctld_port slurmd_port user
  host=$(hostname -s)
  cpus=$(nproc)
  user=$(id -un)
  ctld_port=$(free_port 16817)
  slurmd_port=$(free_port $((ctld_port + 1)))
  cat >"$conf" <<EOF
# One-node cluster written by tools/slurm/local-cluster.sh for $host.
ClusterName=tarvex
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
}

# Starts "$@" in the background with its output in log $1, and records its id.
launch() {
  local name=$1
  shift
  "$@" </dev/null >"$dir/$name.out" 2>&1 &
  echo "$name $!" >>"$pids"
}

# A process that has exited but not yet been reaped (state Z) counts as gone.
alive() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null || return 1
  [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

pid_of() { awk -v n="$1" '$1 == n { print $2 }' "$pids" 2>/dev/null | tail -n 1; }

start() {
  if [ -s "$pids" ]; then
    while read -r name pid; do
      if alive "$pid"; then
        echo "local-cluster: already running ($name is process $pid); stop it first" >&2
        exit 1
      fi
    done <"$pids"
  fi
  rm -rf "$dir"
  mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
  chmod 700 "$dir/munge"
  : >"$pids"
  write_conf
  mungekey --create --keyfile="$dir/munge/munge.key" --force >/dev/null 2>&1 ||
    { dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 2>/dev/null; }
  chmod 600 "$dir/munge/munge.key"
  local force=()
  [ "$(id -u)" -eq 0 ] && force=(--force)
  launch munged munged --foreground "${force[@]}" --key-file="$dir/munge/munge.key" \
    --socket="$socket" --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/munged.seed"
  for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
  [ -S "$socket" ] || { echo "local-cluster: munged did not start (see $dir/munged.out)" >&2; stop; exit 1; }
  export SLURM_CONF="$conf"
  launch slurmctld slurmctld -D -i -f "$conf"
  launch slurmd slurmd -D -f "$conf" -N "$(hostname -s)"
  local state=""
  for _ in $(seq 300); do
    state=$(sinfo -h -N -o %T 2>/dev/null | head -n 1 || true)
    [ "$state" = idle ] && break
    for name in munged slurmctld slurmd; do
      alive "$(pid_of "$name")" || { echo "local-cluster: $name exited (see $dir/$name.out and $dir/*.log)" >&2; stop; exit 1; }
    done
    sleep 0.2
  done
  if [ "$state" != idle ]; then
    echo "local-cluster: the node did not become idle (state '${state:-unknown}'; see $dir/*.log)" >&2
    stop
    exit 1
  fi
  echo "local-cluster: running; export SLURM_CONF=$conf"
}

stop() {
  [ -s "$pids" ] || { echo "local-cluster: not running"; return 0; }
  export SLURM_CONF="$conf"
  if alive "$(pid_of slurmctld)"; then
    scancel --full --quiet --partition=local 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(squeue -h -o %i 2>/dev/null || true)" ] && break
      sleep 0.2
    done
  fi
  # slurmd before slurmctld before munged: each needs the next while it shuts down.
  local name pid left=""
  for name in slurmd slurmctld munged; do
    pid=$(pid_of "$name")
    alive "$pid" || continue
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do alive "$pid" || break; sleep 0.1; done
    if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; sleep 0.5; fi
    alive "$pid" && left="$left $name ($pid)"
  done
  if [ -n "$left" ]; then
    echo "local-cluster: still running after stop:$left" >&2
    return 1
  fi
  # Give whoever reaps orphans a moment, so that no defunct entry lingers.
  for _ in $(seq 50); do
    local waiting=0
    while read -r name pid; do [ -e "/proc/$pid" ] && waiting=1; done <"$pids"
    [ "$waiting" -eq 0 ] && break
    sleep 0.1
  done
  : >"$pids"
  echo "local-cluster: stopped"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  env) echo "export SLURM_CONF=$conf" ;;
  *) echo "usage: $0 start|stop|env" >&2; exit 2 ;;
esac
