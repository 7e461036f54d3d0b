#!/usr/bin/env bash
# Builds what the scan runs besides the R packages: the cohort generator
# (build/plain/tarvex-make-cohort) and the chunk regression library
# (build/scan/fit.so). Installs nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j4 --target tarvex-make-cohort >/dev/null
mkdir -p build/scan
cp tools/scan/fit.c build/scan/fit.c
(cd build/scan && PKG_CFLAGS="-Wall -Wextra -Werror -ffp-contract=off" R CMD SHLIB -o fit.so fit.c >build.log 2>&1) ||
  { cat build/scan/build.log >&2; exit 1; }
