#!/usr/bin/env bash
# What a user gets: R CMD build of Corvane and of tarvex (its vignette built),
# then R CMD check --no-manual of each tarball (tarvex's needs Corvane
# installed, in build/Rlib), examples, tests and vignette included; fails on
# any ERROR or WARNING. The tests run from the tarball alone: they write their
# files with the writers compiled into tarvex.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work="$top/build/check"
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
export R_LIBS="$top/build/Rlib"
export _R_CHECK_FORCE_SUGGESTS_=false
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
export MAKEFLAGS="-j$jobs"
status=0
for pkg in "$top/host" "$top"; do
  R CMD build "$pkg" >build.log 2>&1 || { cat build.log; exit 1; }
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
