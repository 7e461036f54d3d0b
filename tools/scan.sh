#!/usr/bin/env bash
# The main job: installs everything, writes an example cohort (5,000 samples,
# 20,000 variants as PGEN, .bed and BGEN), and runs a genome-wide scan of a
# simulated phenotype through the host for each file kind. Prints the top hits
# and the speed of each kind, and writes demo-out/manhattan.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
bash tools/install-packages.sh
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j4 --target tarvex-make-cohort >/dev/null
R_LIBS="$top/build/Rlib" Rscript tools/scan.R "$top/build/plain/tarvex-make-cohort" "${1:-demo-out}"
