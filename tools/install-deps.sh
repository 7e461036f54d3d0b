#!/usr/bin/env bash
# Installs what building and testing tarvex needs on Debian 12, without
# prompting; does nothing for packages that are already there.
set -euo pipefail
packages=(cmake g++ make pkg-config r-base-dev r-cran-rcpp r-cran-testthat
          libgtest-dev libbenchmark-dev libsqlite3-dev sqlite3 zlib1g-dev libzstd-dev
          clang libclang-rt-14-dev valgrind libdeflate-dev
          slurm-wlm munge r-cran-lavaan)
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
