#!/usr/bin/env bash
# Checks that tools/slurm/local-cluster.sh stop ends every process of the
# cluster and of its jobs: starts the one-node cluster, runs a job that
# ignores SIGTERM (a shell and a child of it, both ignoring it), stops the
# cluster and fails when any daemon, job step or job process is left, or when
# stop does not say that it killed what outlived SIGTERM.
# Ends with "RESULT <passed> <failed>" (one test). Needs slurm-wlm and munge.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
cluster=tools/slurm/local-cluster.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-stop-test-XXXXXX")
trap 'bash "$cluster" stop >/dev/null 2>&1; rm -rf "$work"' EXIT

fail() {
  echo "FAILED: local-cluster.sh stop: $*" >&2
  echo "RESULT 0 1"
  exit 1
}

# Live, not defunct.
alive() { [ -e "/proc/$1" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

cat >"$work/stubborn.sh" <<'EOF'
#!/bin/bash
# Ignores SIGTERM, as does its child (an ignored signal stays ignored across exec).
trap '' TERM
sleep 1000 &
echo "$$ $!" >"$1.tmp" && mv "$1.tmp" "$1"
while :; do wait; done
EOF

bash "$cluster" start >"$work/start.out" 2>&1 || { cat "$work/start.out" >&2; fail "the cluster did not start"; }
export SLURM_CONF="$top/build/slurm/slurm.conf"
sbatch --parsable --output="$work/job.out" "$work/stubborn.sh" "$work/job.pids" >/dev/null ||
  fail "sbatch did not take the job"
for _ in $(seq 300); do [ -s "$work/job.pids" ] && break; sleep 0.1; done
[ -s "$work/job.pids" ] || fail "the job did not start"
read -r -a job <"$work/job.pids"
# The job's step, which left slurmd's tree: the parent of the job's shell.
step=$(awk '{ print $4 }' "/proc/${job[0]}/stat")
[ "$(cat "/proc/$step/comm" 2>/dev/null)" = slurmstepd ] || fail "the job's parent ($step) is not slurmstepd"
daemons=$(awk '{ print $2 }' build/slurm/pids)

bash "$cluster" stop >"$work/stop.out" 2>&1
status=$?
cat "$work/stop.out" >&2
[ "$status" -eq 0 ] || fail "exited with status $status"
left=""
for pid in $daemons "$step" "${job[@]}"; do alive "$pid" && left="$left $pid"; done
[ -z "$left" ] || fail "left processes running:$left"
grep -q "^local-cluster: stopped; killed what outlived SIGTERM: .*slurmstepd ($step)" "$work/stop.out" ||
  fail "did not say that it killed the job step $step"
for pid in "${job[@]}"; do
  grep -q "($pid)" "$work/stop.out" || fail "did not name the job process $pid that it killed"
done
echo "RESULT 1 0"
