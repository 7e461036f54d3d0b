#!/usr/bin/env bash
# CI for the main job's scan: its tests on small files (tests/scan), then a
# real job array on a one-node SLURM cluster: the demo scanned whole in one
# process, then as a four-task array (sbatch --wait) and a dependent merge
# job, whose results must equal the whole scan's byte for byte (uncompressed)
# and whose report must match it line for line. The four tasks start without
# a shard plan, so they write it at once; every part of the PGEN, .bed and
# BGEN files must open by region. The cluster is stopped
# whatever happens.
# Ends with "RESULT <passed> <failed>" (each test block, and the SLURM run, count one).
# Needs the R packages in build/Rlib and the C++ build in build/plain.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
export R_LIBS="$top/build/Rlib"
passed=0
failed=0

if ! bash tools/scan/build.sh; then
  echo "scan: building the cohort generator failed" >&2
  echo "RESULT 0 2"
  exit 1
fi

summary=$(TARVEX_TOP="$top" TARVEX_TOOLS="$top/build/plain" Rscript tests/scan/run.R 2>&1)
echo "$summary" | grep -v '^RESULT ' >&2
line=$(grep '^RESULT ' <<<"$summary" | tail -n 1)
if [ -n "$line" ]; then
  read -r _ p f <<<"$line"
  passed=$((passed + p))
  failed=$((failed + f))
else
  echo "FAILED: the scan's tests did not finish" >&2
  failed=$((failed + 1))
fi

# Lines of a scan's report that hold no timing, no progress, no path and
# nothing only a scan (not a merge) prints.
report_lines() {
  tr '\r' '\n' <"$1" | grep -vE 'variants per second|wall time|^writing |^merged |^shard |% of [0-9]+ variants|^results: |^model: | used$|^$'
}

# sbatch --wait runs in the background and is waited for, so that an
# interruption reaches the EXIT trap at once, and the trap ends it too.
waiting=""
sbatch_wait() {
  sbatch --parsable --wait "$@" &
  waiting=$!
  wait "$waiting"
  local status=$?
  waiting=""
  return $status
}

slurm_test() {
  local out=build/slurm-ci log=build/slurm-ci-logs id
  rm -rf "$out" "$log"
  mkdir -p "$log"
  Rscript tools/scan.R --out "$out" >"$log/whole.out" 2>"$log/whole.err" ||
    { echo "the whole scan failed:" >&2; cat "$log/whole.out" "$log/whole.err" >&2; return 1; }
  gzip -dc "$out/results.tsv.gz" >"$log/whole-results.tsv"
  bash tools/slurm/local-cluster.sh start >&2 || return 1
  export SLURM_CONF="$top/build/slurm/slurm.conf"
  export TARVEX_SCAN_OUT="$out"
  sbatch_wait --array=0-3 --output="$log/shard-%a.out" tools/slurm/scan-array.sh >"$log/array.id" ||
    { echo "the job array failed:" >&2; cat "$log"/shard-*.out >&2; return 1; }
  id=$(head -n 1 "$log/array.id")
  id=${id%%;*}
  sbatch_wait --dependency="afterok:$id" --output="$log/merge.out" tools/slurm/scan-merge.sh >/dev/null ||
    { echo "the merge job failed:" >&2; cat "$log/merge.out" >&2; return 1; }
  if awk -F '\t' '$1 ~ /^[0-9]+$/ && $2 !~ /cohort\.bcf$/ && $3 == "-" { bad = 1 }
              $2 ~ /cohort\.bgen$/ && $3 != "-" { bgen = 1 } END { exit !(bad || !bgen) }' \
      "$out/shards/shard-plan-4.tsv"; then
    echo "the shard plan cuts a PGEN, .bed or BGEN file by rows, not by region:" >&2
    cat "$out/shards/shard-plan-4.tsv" >&2
    return 1
  fi
  grep -q '^merged 4 shards' "$log/merge.out" ||
    { echo "the merge did not join four shards:" >&2; cat "$log/merge.out" >&2; return 1; }
  cmp <(gzip -dc "$out/results.tsv.gz") "$log/whole-results.tsv" >&2 ||
    { echo "merged results differ from the whole scan's" >&2; return 1; }
  diff <(report_lines "$log/whole.out") <(report_lines "$log/merge.out") >&2 ||
    { echo "the merge's report differs from the whole scan's" >&2; return 1; }
}

# The cluster goes down whether the run passed, failed or was interrupted, and
# its stop must find every process it started gone.
trap '[ -z "$waiting" ] || kill "$waiting" 2>/dev/null; bash tools/slurm/local-cluster.sh stop >&2' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if slurm_test && bash tools/slurm/local-cluster.sh stop >&2; then
  passed=$((passed + 1))
else
  bash tools/slurm/local-cluster.sh stop >&2
  echo "FAILED: the scan as a SLURM job array" >&2
  failed=$((failed + 1))
fi
trap - EXIT INT TERM
bash tools/slurm/stop-test.sh >&2 && passed=$((passed + 1)) || failed=$((failed + 1))
echo "RESULT $passed $failed"
[ "$failed" -eq 0 ]
