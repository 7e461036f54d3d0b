#!/usr/bin/env bash
# Builds what the demo runs besides the R packages: the cohort generator
# (build/plain/tarvex-make-cohort). Installs nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j4 --target tarvex-make-cohort >/dev/null
