#!/usr/bin/env bash
# Installs Debian 12 packages without prompting; does nothing for packages
# that are already there.
#
#   bash tools/install-deps.sh        everything building and testing tarvex needs (CI)
#   bash tools/install-deps.sh scan   only what the scan (tools/scan.sh) needs
set -euo pipefail
# What building tarvex and running the scan need (lavaan for --sem).
scan=(cmake g++ make pkg-config r-base-dev r-cran-rcpp
      libsqlite3-dev sqlite3 zlib1g-dev libzstd-dev libdeflate-dev libhts-dev bcftools r-cran-lavaan)
# What CI adds: the test frameworks, the sanitizers' runtime, valgrind, a
# one-node SLURM cluster, bcftools (the VCF tests' truth), knitr, rmarkdown
# and pandoc (the vignette), and data.table (with R.utils, through which it
# reads .gz files) for the scan's tests.
ci=(r-cran-testthat libgtest-dev libbenchmark-dev clang libclang-rt-14-dev valgrind
    slurm-wlm munge bcftools r-cran-knitr r-cran-rmarkdown pandoc r-cran-data.table r-cran-r.utils)
case "${1:-ci}" in
  scan) packages=("${scan[@]}") ;;
  ci) packages=("${scan[@]}" "${ci[@]}") ;;
  *) echo "install-deps.sh: the argument is scan or nothing (everything), not '$1'" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
