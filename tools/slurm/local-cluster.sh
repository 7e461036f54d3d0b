#!/usr/bin/env bash
# A one-node SLURM cluster on this machine, for trying the job-array scan and
# for CI: munged, slurmctld and slurmd from Debian's slurm-wlm and munge, with
# every key, socket, pid, state and log file under build/slurm.
#
#   tools/slurm/local-cluster.sh start   writes build/slurm/slurm.conf, starts the
#                                        three daemons and waits until the node is idle
#   tools/slurm/local-cluster.sh stop    cancels the cluster's jobs, stops the daemons, then
#                                        ends by process id (SIGKILL) whatever of the cluster
#                                        outlived that: job steps and job processes that
#                                        ignore SIGTERM; it names what it killed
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

# Every daemon runs with this variable in its environment. slurmd's job
# steps (slurmstepd) inherit it, though they leave slurmd's process tree for
# init's; the jobs' own processes descend from a step. No other process
# carries it: it is never exported to the caller.
marker="TARVEX_LOCAL_CLUSTER=$dir"

# Starts "$@" in the background with its output in log $1, and records its id.
launch() {
  local name=$1
  shift
  env "$marker" "$@" </dev/null >"$dir/$name.out" 2>&1 &
  echo "$name $!" >>"$pids"
}

# The ids of every live process of the cluster: the recorded daemons, the
# processes that carry the marker, and all their descendants; never this
# script itself.
cluster_pids() {
  local roots
  roots=$(
    awk '{ print $2 }' "$pids" 2>/dev/null
    grep -lzxF "$marker" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
  )
  ps -eo pid=,ppid= | awk -v roots="$(echo $roots)" -v self=$$ '
    BEGIN { n = split(roots, r, " "); for (i = 1; i <= n; i++) keep[r[i]] = 1 }
    { parent[$1] = $2 }
    END {
      do {
        grew = 0
        for (p in parent) if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; grew = 1 }
      } while (grew)
      for (p in keep) if ((p in parent) && p != self) print p
    }' | sort -n
}

# The start time of process $1 (clock ticks after boot), which tells a
# process from a later one that was given its id again.
start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }  # past the command name, which may hold spaces
  set -- $stat
  echo "${20}"
}

# "name (id)" for each live id given.
describe() {
  local pid out=""
  for pid in "$@"; do
    alive "$pid" && out="$out $(cat "/proc/$pid/comm" 2>/dev/null || echo '?') ($pid)"
  done
  echo "${out# }"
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
  # Known before anything ends: a job step that exits early leaves its
  # processes to init, where only this list still finds them.
  local before="" pid
  for pid in $(cluster_pids); do before="$before $pid:$(start_time "$pid")"; done
  if alive "$(pid_of slurmctld)"; then
    scancel --full --quiet --partition=local 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(squeue -h -o %i 2>/dev/null || true)" ] && break
      sleep 0.2
    done
  fi
  # slurmd before slurmctld before munged: each needs the next while it shuts down.
  local name entry
  for name in slurmd slurmctld munged; do
    pid=$(pid_of "$name")
    alive "$pid" || continue
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
  done
  # Whatever is left (a daemon that did not stop, a job step, a job's
  # processes that ignore SIGTERM) is killed by its id.
  local left=() killed=""
  for entry in $before; do
    pid=${entry%%:*}
    alive "$pid" && [ "$(start_time "$pid")" = "${entry#*:}" ] && left+=("$pid")
  done
  for pid in $(cluster_pids); do
    [[ " ${left[*]} " == *" $pid "* ]] || { alive "$pid" && left+=("$pid"); }
  done
  if [ ${#left[@]} -gt 0 ]; then
    killed=$(describe "${left[@]}")
    kill -KILL "${left[@]}" 2>/dev/null || true
    for _ in $(seq 50); do
      local any=0
      for pid in "${left[@]}"; do alive "$pid" && any=1; done
      [ "$any" -eq 0 ] && break
      sleep 0.1
    done
  fi
  local still
  still=$(describe $(cluster_pids) $(for pid in "${left[@]}"; do echo "$pid"; done))
  if [ -n "$still" ]; then
    echo "local-cluster: still running after stop: $still" >&2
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
  if [ -n "$killed" ]; then
    echo "local-cluster: stopped; killed what outlived SIGTERM: $killed"
  else
    echo "local-cluster: stopped"
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  env) echo "export SLURM_CONF=$conf" ;;
  *) echo "usage: $0 start|stop|env" >&2; exit 2 ;;
esac
