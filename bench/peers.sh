#!/usr/bin/env bash
# The peers side by side: installs BEDMatrix and bigsnpr (with bigstatsr)
# from CRAN into build/peerlib (once), writes one cohort of 10,000 samples x 20,000 variants
# as .bed and as 8-bit zlib BGEN with the project's cohort generator (once per
# build of the generator), then times tarvex's providers and the peers reading
# every variant, one at a time and in chunks of 100, in one R process pinned to
# one core; then the scan (tarvex::scan_variants, linear and logistic, with
# covariates) beside bigstatsr's big_univLinReg and big_univLogReg on the same
# .bed. Prints one table of seconds, ratios over tarvex and goals for each.
#
# Usage: bash bench/peers.sh        (PEERS_CORE=N picks the core; default the last)
# PEERS_MALLOC=default runs the R process with glibc's malloc settings; by
# default it keeps freed memory for reuse (see "malloc" below), for every
# reader alike, since all of them run in that one process.
# It installs tarvex and Corvane only when build/Rlib lacks them: after
# changing either, run tools/install-packages.sh first.
# The table is also written in Markdown to build/peers/work/table.md
# (build/peers/work-default/table.md with PEERS_MALLOC=default).
# Exits non-zero when a peer cannot be installed, a step fails or a value
# disagrees; a goal missed is "NO" in the table.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=build/peers
mkdir -p "$out"
log=$out/peers.log
: >"$log"
fail() { echo "peers.sh: $*" >&2; exit 1; }

installer=""
stop_installer() {
  # The installer runs in its own process group (setsid), so that the
  # compilers it starts go with it.
  if [ -n "$installer" ] && kill -0 "$installer" 2>/dev/null; then
    kill -TERM -- "-$installer" 2>/dev/null || true
    wait "$installer" 2>/dev/null || true
  fi
}
trap stop_installer EXIT
trap 'exit 130' INT TERM

bash tools/install-deps.sh
# The peers compile for minutes: that starts first and runs beside the rest.
setsid Rscript bench/peers/install.R build/peerlib >"$out/install.log" 2>&1 </dev/null &
installer=$!

echo "building the cohort generator" >&2
{ cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build/plain -j4 --target tarvex-make-cohort; } >>"$log" 2>&1 ||
  { tail -n 30 "$log" >&2; fail "cannot build the cohort generator (log: $log)"; }
if [ ! -d build/Rlib/tarvex ] || [ ! -d build/Rlib/Corvane ]; then
  echo "installing tarvex and Corvane" >&2
  bash tools/install-packages.sh >>"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; fail "cannot install tarvex and Corvane (log: $log)"; }
fi

generator=build/plain/tarvex-make-cohort
cohort=$out/cohort
stamp=$cohort/written-by
if [ ! -f "$stamp" ] || [ "$generator" -nt "$stamp" ]; then
  echo "writing the cohort (10,000 samples x 20,000 variants) to $cohort" >&2
  rm -rf "$cohort"
  mkdir -p "$cohort"
  "$generator" "$cohort" 10000 20000 >>"$log" 2>&1 || fail "the cohort generator failed (log: $log)"
  echo "$generator 10000 20000" >"$stamp"
fi

echo "waiting for the peers' installation (log: $out/install.log)" >&2
status=0
wait "$installer" || status=$?
installer=""
if [ "$status" -ne 0 ]; then
  tail -n 30 "$out/install.log" >&2
  fail "cannot install BEDMatrix and bigsnpr into build/peerlib (log: $out/install.log)"
fi
grep -E '^(BEDMatrix|bigsnpr) ' "$out/install.log" >&2 || true

# The last core this process may run on, away from bench/run.sh's core 0.
core=${PEERS_CORE:-$(taskset -pc $$ | sed 's/.*: *//; s/.*[,-]//')}
echo "machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), the scans pinned to core $core"
# What inflating the BGEN file's blocks alone costs, for reading the table.
uncompress=$(taskset -c "$core" "$generator" --uncompress "$cohort" 10000 20000) ||
  fail "cannot time zlib's uncompress of $cohort/cohort.bgen"
uncompress=${uncompress#uncompress_seconds }
# malloc: every chunk's result is a matrix of megabytes, and R frees them in
# batches when it collects; with glibc's defaults such blocks go back to the
# kernel (unmapped above the mmap threshold, trimmed off the heap above the
# trim threshold), and every new result faults its pages in again, which for
# tarvex costs as much as loading the chunk. These two settings keep freed
# memory in the process for the next result. They apply to the whole R
# process, so to tarvex and to the peers alike.
tunables=(MALLOC_MMAP_THRESHOLD_=268435456 MALLOC_TRIM_THRESHOLD_=1073741824)
work=$out/work
case ${PEERS_MALLOC:-tuned} in
  tuned) ;;
  default) tunables=() work=$out/work-default ;;
  *) fail "PEERS_MALLOC must be tuned or default, not ${PEERS_MALLOC}" ;;
esac
env R_LIBS="$top/build/Rlib:$top/build/peerlib" OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 "${tunables[@]}" \
  taskset -c "$core" Rscript bench/peers/peers.R "$cohort" "$work" "$uncompress" ||
  fail "the side-by-side run failed (its messages are above)"
echo "the table in Markdown: $work/table.md" >&2
# The scan beside bigstatsr's big_univLinReg and big_univLogReg, same file,
# same covariates, same core.
env R_LIBS="$top/build/Rlib:$top/build/peerlib" OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 "${tunables[@]}" \
  taskset -c "$core" Rscript bench/peers/scan_peers.R "$cohort" "$work" ||
  fail "the scan beside bigstatsr failed (its messages are above)"
echo "the scan's table in Markdown: $work/scan-table.md" >&2
