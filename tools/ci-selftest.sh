#!/usr/bin/env bash
# Checks that CI cannot pass without checking: .ci/count.sh counts a skipped
# GoogleTest/ctest test and a skipped or empty R test block as skipped and
# fails the run on it, a missing step script fails its step, an R file test
# whose writer fails fails (not skips), and the fuzz regression replay
# fails when its folder is missing. Takes a few seconds.
# Usage: R_LIBS=build/Rlib bash tools/ci-selftest.sh (after tools/install-packages.sh
# and the plain C++ build in build/plain)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0
problem() { echo "ci-selftest: $*" >&2; problems=$((problems + 1)); }

# Runs the counting functions in a subshell: "expect_counts WHAT P F S VERDICT
# -- command..." with VERDICT pass or fail for ci_summary.
expect_counts() {
  local what=$1 want="$2 $3 $4" verdict=$5
  shift 6
  local got
  got=$(
    source .ci/count.sh
    "$@" 2>/dev/null
    if ci_summary >/dev/null; then v=pass; else v=fail; fi
    echo "$passed $failed $skipped $v"
  )
  [ "$got" = "$want $verdict" ] || problem "$what: counted '$got', expected '$want $verdict'"
}

# 1. ctest: a passing test, GTEST_SKIP, a skip exit code and a disabled test.
mkdir -p "$work/ctest"
cat >"$work/ctest/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(selftest CXX)
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(cases cases.cpp)
target_link_libraries(cases GTest::gtest_main)
gtest_discover_tests(cases)
add_test(NAME exit_skip COMMAND sh -c "exit 77")
set_tests_properties(exit_skip PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
cat >"$work/ctest/cases.cpp" <<'CPP'
#include <gtest/gtest.h>
TEST(Cases, Passes) { EXPECT_EQ(1, 1); }
TEST(Cases, Skips) { GTEST_SKIP() << "cannot run"; }
TEST(Cases, DISABLED_Off) {}
CPP
if cmake -S "$work/ctest" -B "$work/ctest/b" >"$work/ctest.log" 2>&1 &&
   cmake --build "$work/ctest/b" >>"$work/ctest.log" 2>&1; then
  ctest --test-dir "$work/ctest/b" >"$work/ctest/run.log" 2>&1
  expect_counts "ctest with skips" 1 0 3 fail -- count_ctest "$work/ctest/run.log" selftest
  grep -vE '\((Skipped|Disabled)\)$' "$work/ctest/run.log" >"$work/ctest/clean.log"
  expect_counts "ctest without its skip list" 3 0 0 pass -- count_ctest "$work/ctest/clean.log" selftest
else
  cat "$work/ctest.log" >&2
  problem "the ctest fixture did not build"
fi
echo "no summary here" >"$work/empty.log"
expect_counts "ctest without a summary" 0 1 0 fail -- count_ctest "$work/empty.log" selftest

# 2. tools/run-r-tests.R: one block passes, one fails, one skips, one is empty.
mkdir -p "$work/r"
cat >"$work/r/test-cases.R" <<'R'
test_that("passes", expect_true(TRUE))
test_that("fails", expect_true(FALSE))
test_that("skips", testthat::skip("cannot run"))
test_that("is empty", {})
R
r_result=$(Rscript tools/run-r-tests.R "$work/r" 2>&1 | grep '^RESULT')
[ "$r_result" = "RESULT 1 1 2" ] || problem "run-r-tests.R reported '$r_result', expected 'RESULT 1 1 2'"
expect_counts "R result with skips" 1 1 2 fail -- count_r_tests "$r_result"
expect_counts "R result, all passed" 5 0 0 pass -- count_r_tests "RESULT 5 0 0"
expect_counts "R tests that did not finish" 0 1 0 fail -- count_r_tests "Error in library(tarvex)"

# 3. The writers' helper fails a file test (never skips it) when a writer fails.
mkdir -p "$work/tools"
cp tests/testthat/helper-writers.R "$work/tools/"
cat >"$work/tools/test-tool.R" <<'R'
test_that("needs a file", expect_true(file.exists(runWriter("tarvex-pgen-write", tempfile(), "no such statement"))))
R
r_result=$(Rscript tools/run-r-tests.R "$work/tools" 2>&1 | grep '^RESULT')
[ "$r_result" = "RESULT 0 1 0" ] || problem "a failing writer: run-r-tests.R reported '$r_result', expected 'RESULT 0 1 0'"

# 4. A step whose script is missing fails; one that is not executable runs.
printf 'exit 0\n' >"$work/step.sh"
chmod -x "$work/step.sh"
expect_counts "missing step script" 0 1 0 fail -- run_script_step missing "$work/step.log" "$work/no-such-step.sh"
expect_counts "step script without execute bit" 1 0 0 pass -- run_script_step plain "$work/step.log" "$work/step.sh"

# 5. The regression replay fails when its folder is missing.
replay=build/plain/test_hardening
if [ ! -x "$replay" ]; then
  problem "$replay is not built"
elif TARVEX_FUZZ_REGRESSIONS="$work/no-regressions" "$replay" --gtest_filter='Fuzz/Replay.*' >"$work/replay.log" 2>&1; then
  problem "the regression replay passed without its folder"
fi

if [ "$problems" -ne 0 ]; then
  echo "ci-selftest: $problems problems"
  exit 1
fi
echo "ci-selftest: passed"
