#!/usr/bin/env bash
# CI for the SEM scan: its tests on small files written by the project's
# writers (tests/sem/test-*.R), then the command line end to end on a small
# demo cohort (5,000 samples, 300 variants): a whole scan, then two shards of
# which one is killed midway and run again, and the merge, which must equal
# the whole scan byte for byte.
# Ends with "RESULT <passed> <failed>" (each test block and each end-to-end
# check count one). Needs the R packages in build/Rlib and the C++ build in
# build/plain (the cohort generator).
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
export R_LIBS="$top/build/Rlib"
passed=0
failed=0
check() {  # check NAME COMMAND...: one end-to-end check
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name" >&2
    failed=$((failed + 1))
  fi
}

summary=$(TARVEX_TOP="$top" TARVEX_TOOLS="$top/build/plain" Rscript tests/sem/run.R 2>&1)
echo "$summary" | grep -v '^RESULT ' >&2
line=$(grep '^RESULT ' <<<"$summary" | tail -n 1)
if [ -n "$line" ]; then
  read -r _ p f <<<"$line"
  passed=$((passed + p))
  failed=$((failed + f))
else
  echo "FAILED: the SEM scan's tests did not finish" >&2
  failed=$((failed + 1))
fi

out=build/sem-ci
logs=build/sem-ci-logs
rm -rf "$out" "$logs"
mkdir -p "$logs"
model=tools/scan/sem_demo.lav
# Every mode is given the cohort's size: a whole scan of the demo writes its
# cohort first, the others refuse a cohort of another size.
scan() { Rscript tools/scan.R --sem "$model" --out "$out" --samples 5000 --variants 300 "$@"; }

whole() {
  scan >"$logs/whole.log" 2>&1 && cp "$out/sem-results.tsv" "$logs/whole-results.tsv" ||
    { cat "$logs/whole.log" >&2; return 1; }
  grep -q 'every causal variant has a genome-wide hit of F~snp beside it, and every hit lies beside one: yes' "$logs/whole.log" ||
    { cat "$logs/whole.log" >&2; return 1; }
}

# The checkpoint's count of finished chunks, or -1 while there is none.
done_chunks() {
  local c="$out/shards/sem-shard-1-of-2.tsv.checkpoint"
  if [ -f "$c" ]; then cut -d' ' -f3 "$c"; else echo -1; fi
}

# Shard 1 of 2 is killed (SIGKILL) once it has finished its first chunk and
# before its last, then run again: it must continue after that chunk.
killed_and_resumed() {
  scan --shard 0/2 >"$logs/shard0.log" 2>&1 || { cat "$logs/shard0.log" >&2; return 1; }
  # Rscript itself in the background, so that the kill reaches it.
  Rscript tools/scan.R --sem "$model" --out "$out" --samples 5000 --variants 300 --shard 1/2 >"$logs/shard1-killed.log" 2>&1 &
  local pid=$! waited=0
  while [ "$(done_chunks)" -lt 1 ] && kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 1200 ]; do
    sleep 0.05
    waited=$((waited + 1))
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  local total
  total=$(cut -d' ' -f4 "$out/shards/sem-shard-1-of-2.tsv.checkpoint" 2>/dev/null)
  [ "$(done_chunks)" -ge 1 ] && [ "$(done_chunks)" -lt "${total:-0}" ] ||
    { echo "the shard was not killed midway (chunks done: $(done_chunks) of ${total:-?})" >&2; cat "$logs/shard1-killed.log" >&2; return 1; }
  local before
  before=$(done_chunks)
  scan --shard 1/2 >"$logs/shard1-again.log" 2>&1 || { cat "$logs/shard1-again.log" >&2; return 1; }
  grep -q "resumed after $before of $total chunks" "$logs/shard1-again.log" || { cat "$logs/shard1-again.log" >&2; return 1; }
}

merged_equals_whole() {
  scan --merge >"$logs/merge.log" 2>&1 || { cat "$logs/merge.log" >&2; return 1; }
  cmp "$out/sem-results.tsv" "$logs/whole-results.tsv" || return 1
}

check "the whole SEM scan of the demo finds the causal variants" whole
check "a SEM shard killed midway continues from its checkpoint" killed_and_resumed
check "the merged SEM shards equal the whole scan byte for byte" merged_equals_whole
echo "RESULT $passed $failed"
