#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table: benchmark, figure,
# reference operation, ratio, target, met or not. Each benchmark prints its
# measurements as tab-separated "RESULT" lines; everything else goes to the log.
#
# Usage: bash bench/run.sh            (after tools/install-packages.sh, or it runs it)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
log=build/bench/bench.log
mkdir -p build/bench
: >"$log"
bash tools/install-deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON >>"$log" 2>&1 &&
  cmake --build build/bench -j4 >>"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
[ -d build/Rlib/tarvex ] || bash tools/install-packages.sh

results=build/bench/results.tsv
: >"$results"
run() {  # one benchmark command; its RESULT lines are kept
  echo "== $*" >>"$log"
  "$@" 2>>"$log" | tee -a "$log" | grep '^RESULT' >>"$results"
}
for exe in $(find build/bench -maxdepth 1 -type f -executable -name '*bench*' | sort); do
  run taskset -c 0 "$exe"
done
for script in bench/r/*.R; do
  [ -f "$script" ] || continue
  run env TARVEX_TOOLS="$top/build/bench" R_LIBS="$top/build/Rlib" taskset -c 0 Rscript "$script"
done

# The processor features the vector loops used (TARVEX_DISABLE_CPU_FEATURES
# in the environment masks some, for a run of the slower paths).
features=$(build/bench/test_util --gtest_filter=UtilCpu.TheEnvironmentMaskHolds 2>/dev/null |
  sed -n 's/.*: features "\(.*\)"$/\1/p')
echo "machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), benchmarks pinned to one core"
echo "processor features used: ${features:-none (the portable loops)}${TARVEX_DISABLE_CPU_FEATURES:+ (TARVEX_DISABLE_CPU_FEATURES=$TARVEX_DISABLE_CPU_FEATURES)}"
awk -F'\t' '
  BEGIN { printf "%-34s %10s  %-58s %10s %7s %7s  %s\n", "benchmark", "figure s", "reference operation", "ref s", "ratio", "target", "met" }
  $1 == "RESULT" {
    met = ($7 == "" || $6 + 0 <= $7 + 0) ? "yes" : "NO"
    printf "%-34s %10.4g  %-58s %10.4g %7.3f %7s  %s\n", $2, $3, substr($4, 1, 58), $5, $6, $7, met
  }' "$results"
