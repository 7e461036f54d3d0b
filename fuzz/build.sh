#!/bin/sh
# Builds the fuzz targets and the seed generator with clang-14, libFuzzer and
# the address and undefined-behaviour sanitizers, into build/fuzz (or
# $TARVEX_FUZZ_BUILD).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVEX_FUZZ_BUILD:-$root/build/fuzz}
cmake -S "$root/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" -- --no-print-directory >/dev/null
