#!/bin/bash
# Builds the fuzz targets, writes their seed corpora and fuzzes each target:
#   fuzz/run.sh [seconds-per-target] [target...]
# Targets: fuzz_pgen fuzz_bgen fuzz_bgen_v12 fuzz_bgi fuzz_companion fuzz_vcf
# (default: all), each run for the given time (default 15 s), $FUZZ_JOBS of
# them at a time (default 2). FUZZ_WORKERS=N runs each target with N worker
# processes (libFuzzer's -fork=N; default 1, a single process). Each target's
# line gives its executions and their rate, and the last line the total of all
# targets.
# The inputs in fuzz/regressions/<target>/ are replayed first. A target that
# crashes, hangs, leaks or allocates too much makes the script exit non-zero,
# and the input that did it is copied into fuzz/regressions/<target>/.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVEX_FUZZ_BUILD:-$root/build/fuzz}
seconds=${1:-15}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_pgen fuzz_bgen fuzz_bgen_v12 fuzz_bgi fuzz_companion fuzz_vcf)
jobs=${FUZZ_JOBS:-2}
workers=${FUZZ_WORKERS:-1}
case "$workers" in
  '' | *[!0-9]* | 0) echo "fuzz: FUZZ_WORKERS must be a whole number from 1, not '$workers'" >&2; exit 2 ;;
esac
fork=()
[ "$workers" -gt 1 ] && fork=(-fork="$workers")

sh "$root/fuzz/build.sh" || { echo "fuzz: build failed" >&2; exit 1; }
corpus=$root/fuzz/corpus
"$build/make_seeds" "$corpus" || { echo "fuzz: seed generation failed" >&2; exit 1; }

run_one() {
  local target=$1
  local work=$build/runs/$target
  rm -rf "$work"
  mkdir -p "$work/artifacts" "$root/fuzz/regressions/$target"
  "$build/$target" "${fork[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -malloc_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$corpus/$target" "$root/fuzz/regressions/$target" >"$work/log" 2>&1
  local status=$?
  local found=0
  for artifact in "$work"/artifacts/*; do
    [ -f "$artifact" ] || continue
    cp "$artifact" "$root/fuzz/regressions/$target/"
    found=1
  done
  # A single process prints its final statistics; with workers, the parent's
  # last "#N:" status line counts the executions of all of them.
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9][0-9]*\):.*/\1/p' "$work/log" | tail -n 1)
  echo "${runs:-0}" >"$work/runs"
  if [ $status -ne 0 ] || [ $found -ne 0 ]; then
    echo "$target: FAILED (exit $status); input kept in fuzz/regressions/$target/; log $work/log"
    grep -E "ERROR|runtime error|violation|SUMMARY" "$work/log" | head -n 5
    return 1
  fi
  echo "$target: ok (${runs:-?} runs in ${seconds} s with $workers worker(s), $(( ${runs:-0} / (seconds > 0 ? seconds : 1) )) a second)"
  return 0
}

failed=0
pids=()
names=()
for target in "${targets[@]}"; do
  if [ ! -x "$build/$target" ]; then
    echo "fuzz: unknown target $target" >&2
    failed=1
    continue
  fi
  run_one "$target" &
  pids+=($!)
  names+=("$target")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n
  done
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
total=0
for target in "${names[@]}"; do
  [ -f "$build/runs/$target/runs" ] && total=$((total + $(cat "$build/runs/$target/runs")))
done
echo "fuzz: $total runs in all (${#names[@]} targets, ${seconds} s each, $workers worker(s) each)"
exit $failed
