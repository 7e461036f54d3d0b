#!/usr/bin/env bash
# The main job: a genome-wide association scan, of a study's own files or,
# without --geno, of an example cohort it writes first (the demo).
#
#   bash tools/scan.sh --geno FILE [--geno FILE ...] --pheno FILE [--pheno-name NAME]
#                      [--covar FILE] [--covar-name A,B,...] [--model linear|logistic] [--out DIR]
#   bash tools/scan.sh                  the demo: 5,000 samples x 20,000 variants as PGEN, .bed and BGEN
#   bash tools/scan.sh --help           every option (shards, merge, cores)
#
# Installs what the scan needs (Debian packages, the two R packages into
# build/Rlib, the cohort generator) when it is missing or older than its
# sources, then runs tools/scan.R with the same options.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# --help needs R alone, not the packages.
for a in "$@"; do
  case "$a" in --help | -h)
    command -v Rscript >/dev/null || bash tools/install-deps.sh scan
    exec Rscript tools/scan.R --help ;;
  esac
done
bash tools/install-deps.sh scan
# The R packages are reinstalled only when a file of theirs is newer than the
# last installation.
stamp=build/Rlib/.installed-by-scan
if [ ! -f "$stamp" ] || [ ! -d build/Rlib/tarvex ] || [ ! -d build/Rlib/Corvane ] ||
   [ -n "$(find DESCRIPTION NAMESPACE R man src host -newer "$stamp" -type f \
           ! -name '*.o' ! -name '*.so' ! -name '*.dll' -print -quit 2>/dev/null)" ]; then
  echo "installing tarvex and Corvane into build/Rlib" >&2
  bash tools/install-packages.sh
  touch "$stamp"
fi
bash tools/scan/build.sh
R_LIBS="$top/build/Rlib" exec Rscript tools/scan.R "$@"
