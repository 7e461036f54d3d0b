#!/usr/bin/env bash
# R CMD check --no-manual of Corvane and then tarvex (which needs Corvane
# installed); fails on any ERROR or WARNING. The tests use the writers of
# $TARVEX_TOOLS, by default the plain C++ build (build/plain).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work="$top/build/check"
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
export R_LIBS="$top/build/Rlib"
# The package's file tests need the project's writers (they fail without them).
export TARVEX_TOOLS="${TARVEX_TOOLS:-$top/build/plain}"
export _R_CHECK_FORCE_SUGGESTS_=false
status=0
for pkg in "$top/host" "$top"; do
  R CMD build --no-build-vignettes "$pkg" >build.log 2>&1 || { cat build.log; exit 1; }
done
for tarball in Corvane_*.tar.gz tarvex_*.tar.gz; do
  R CMD check --no-manual "$tarball" >"$tarball.check.log" 2>&1
  cat "$tarball.check.log"
  if grep -qE '^\* .*\.\.\. (ERROR|WARNING)|^Status: .*(ERROR|WARNING)' "$tarball.check.log"; then
    echo "R CMD check of $tarball reported an ERROR or a WARNING"
    status=1
  fi
done
exit $status
