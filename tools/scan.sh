#!/usr/bin/env bash
# The main job: installs everything, writes an example cohort (5,000 samples,
# 20,000 variants as PGEN, .bed and BGEN), and runs a genome-wide scan of a
# simulated phenotype through the host for each file kind. Prints the top hits
# and the speed of each kind, and writes demo-out/manhattan.png.
#
#   bash tools/scan.sh [OUTDIR]         the whole scan in one process
#   bash tools/scan.sh --cores k        k shards at once as separate R processes, then the merge
#   bash tools/scan.sh --cohort         only write the cohort (before shards run on a cluster)
#   bash tools/scan.sh --shard i/n      shard i (0-based) of n into demo-out/shards/
#   bash tools/scan.sh --merge          join demo-out/shards/ and report as a whole scan
# Every option of tools/scan.R is passed through (--out, --shards, --samples, --variants).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
bash tools/install-packages.sh
bash tools/scan/build.sh
R_LIBS="$top/build/Rlib" Rscript tools/scan.R "$@"
