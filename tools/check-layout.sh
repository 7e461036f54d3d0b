#!/usr/bin/env bash
# Checks that the tree keeps its layers apart and that docs/layout.md says where
# things are:
#  - no R-free library (the folders of TARVEX_LIBRARY_DIRS in src/Makevars.sources,
#    and the public headers in src/include) includes R, Rcpp, the host, or a
#    file of the frame or of a provider;
#  - every folder that git tracks at the top level, under src/ and under
#    writers/ is named in the "Repository layout" table of docs/layout.md;
#  - every provider folder (TARVEX_PROVIDER_DIRS) has its R test file,
#    tests/testthat/test-<folder>.R, and every provider folder but the frame
#    has its fixture in tests/testthat/test-contract.R, so that the contract
#    tests run for its kind.
# Prints each fault and exits 1 when there is one.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
status=0

libs=$(sed -n 's/^TARVEX_LIBRARY_DIRS *= *//p' src/Makevars.sources)
[ -n "$libs" ] || { echo "src/Makevars.sources names no library folders"; exit 1; }
for dir in $libs include; do
  bad=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](R\.h|Rinternals\.h|R_ext/|Rcpp|Corvane/|frame/|pgen/|bgen/)' \
        $(git ls-files "src/$dir" | grep -E '\.(c|cc|cpp|h|hpp)$') /dev/null)
  if [ -n "$bad" ]; then
    echo "src/$dir is free of R and of the providers, but includes:"
    echo "$bad"
    status=1
  fi
done

providers=$(sed -n 's/^TARVEX_PROVIDER_DIRS *= *//p' src/Makevars.sources)
[ -n "$providers" ] || { echo "src/Makevars.sources names no provider folders"; exit 1; }
for dir in $providers; do
  if ! git ls-files --error-unmatch "tests/testthat/test-$dir.R" >/dev/null 2>&1; then
    echo "src/$dir is a provider folder, but tests/testthat/test-$dir.R is not in the tree"
    status=1
  fi
  [ "$dir" = frame ] && continue
  if ! grep -qE "^  $dir = function" tests/testthat/test-contract.R 2>/dev/null; then
    echo "src/$dir is a provider folder, but tests/testthat/test-contract.R has no fixture \"$dir = function\""
    status=1
  fi
done

table=$(sed -n '/^# Repository layout/,/^## /p' docs/layout.md | grep '^|')
folders=$( (git ls-files | grep / | cut -d/ -f1 | sort -u
            git ls-files src writers | awk -F/ 'NF > 2 { print $1 "/" $2 }' | sort -u) | sort -u)
for folder in $folders; do
  case "$folder" in .ci|.github) continue ;; esac
  if ! grep -qF "\`$folder/" <<<"$table" && ! grep -qF "\`$folder\`" <<<"$table"; then
    echo "docs/layout.md: the repository layout table does not name $folder/"
    status=1
  fi
done
exit $status
