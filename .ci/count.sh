# Counting for .ci/run, sourced by it (and by tools/ci-selftest.sh, which
# checks it). A skipped test is counted apart from passes and fails the run:
# a test that did not run has checked nothing.

passed=0
failed=0
skipped=0

fail_step() { echo "FAILED: $1" >&2; failed=$((failed + 1)); }

# ctest's log: the summary "NN% tests passed, F tests failed out of T" counts
# skipped tests (GTEST_SKIP, SKIP_RETURN_CODE) among the passed ones and leaves
# disabled tests out; both are listed after "The following tests did not run:"
# as "N - name (Skipped)" or "N - name (Disabled)".
count_ctest() {
  local log=$1 line total bad skip disabled
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then fail_step "ctest in $2 printed no summary"; return; fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  skip=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log")
  disabled=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Disabled\)$' "$log")
  if [ $((skip + disabled)) -gt 0 ]; then
    echo "SKIPPED in $2:" >&2
    grep -E '^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$' "$log" >&2
  fi
  passed=$((passed + total - bad - skip))
  failed=$((failed + bad))
  skipped=$((skipped + skip + disabled))
}

# The last "RESULT <passed> <failed> <skipped>" line of tools/run-r-tests.R.
count_r_tests() {
  local line p f s
  line=$(grep -E '^RESULT [0-9]+ [0-9]+ [0-9]+$' <<<"$1" | tail -n 1)
  if [ -z "$line" ]; then fail_step "R tests did not finish"; return; fi
  read -r _ p f s <<<"$line"
  [ "$s" -gt 0 ] && echo "SKIPPED: $s R test blocks" >&2
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
}

# Prints the summary line; succeeds only when nothing failed or was skipped.
ci_summary() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ] && [ "$skipped" -eq 0 ]
}

# Runs a step's script with bash, whatever its execute bit; a missing script
# fails the step instead of dropping it.
# Usage: run_script_step NAME LOG SCRIPT [ARG...]
run_script_step() {
  local name=$1 log=$2 script=$3
  shift 3
  if [ ! -f "$script" ]; then fail_step "$name: $script is missing"; return; fi
  if bash "$script" "$@" >"$log" 2>&1; then
    passed=$((passed + 1))
  else
    tail -n 60 "$log" >&2
    fail_step "$name"
  fi
}

# Runs a step's script that ends with "RESULT <passed> <failed>" and counts
# those; a script that prints no such line fails the step.
# Usage: run_result_step NAME LOG SCRIPT [ARG...]
run_result_step() {
  local name=$1 log=$2 script=$3 line p f
  shift 3
  if [ ! -f "$script" ]; then fail_step "$name: $script is missing"; return; fi
  bash "$script" "$@" >"$log" 2>&1
  line=$(grep -E '^RESULT [0-9]+ [0-9]+$' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    tail -n 80 "$log" >&2
    fail_step "$name did not finish"
    return
  fi
  read -r _ p f <<<"$line"
  passed=$((passed + p))
  failed=$((failed + f))
  [ "$f" -eq 0 ] || tail -n 80 "$log" >&2
}
