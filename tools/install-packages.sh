#!/usr/bin/env bash
# Installs the stand-in host Corvane and tarvex into build/Rlib, with the
# project's warnings added to R's own flags (.ci/Makevars); with TARVEX_WERROR
# set, as .ci/run sets it, warnings are errors.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
mkdir -p build/Rlib
export R_MAKEVARS_USER="$top/.ci/Makevars"
R CMD INSTALL --preclean --no-multiarch -l build/Rlib host >build/install-Corvane.log 2>&1 || { cat build/install-Corvane.log; exit 1; }
MAKEFLAGS="-j$jobs" R CMD INSTALL --preclean --no-multiarch -l build/Rlib . >build/install-tarvex.log 2>&1 || { cat build/install-tarvex.log; exit 1; }
