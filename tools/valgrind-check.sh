#!/usr/bin/env bash
# Runs tools/valgrind-drive.R under valgrind's memcheck and fails on any error
# or any block definitely lost from a stack through the module or the host.
# Usage: TARVEX_TOOLS=build/plain R_LIBS=build/Rlib bash tools/valgrind-check.sh
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
log=$(mktemp)
export TARVEX_TOP="$top"
R --vanilla -d "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --num-callers=40 --error-limit=no" \
  -f "$top/tools/valgrind-drive.R" >"$log" 2>&1
status=$?
errors=$(grep -E '== ERROR SUMMARY' "$log" | tail -n 1 | sed -E 's/.*ERROR SUMMARY: ([0-9]+) errors.*/\1/')
# Definitely-lost records whose stack passes through tarvex or Corvane.
ours=$(awk '/definitely lost in loss record/ { block = 1; text = "" }
            block { text = text $0 "\n" }
            block && /^==[0-9]+== $/ { if (text ~ /tarvex\.so|Corvane\.so/) n++; block = 0 }
            END { print n + 0 }' "$log")
grep -E 'definitely lost:|ERROR SUMMARY|drive done' "$log"
if [ "$status" -ne 0 ] || [ "${errors:-1}" -ne 0 ] || [ "$ours" -ne 0 ] || ! grep -q 'drive done' "$log"; then
  echo "valgrind check failed (status $status, errors ${errors:-?}, module leaks $ours); log: $log"
  grep -B2 -A30 -E 'Invalid|uninitialised|definitely lost in' "$log" | head -n 150
  exit 1
fi
rm -f "$log"
echo "valgrind check passed"
