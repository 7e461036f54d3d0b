#!/usr/bin/env bash
# The merge after a job array of tools/slurm/scan-array.sh: checks and joins
# every shard, and reports and plots as a whole scan would. Submit it
# dependent on the array, with the array's arguments:
#   sbatch --dependency=afterok:<array job id> tools/slurm/scan-merge.sh [the array's options]
# Same settings as the array: TARVEX_TOP, TARVEX_SCAN_OUT (default demo-out).
#SBATCH --job-name=tarvex-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=build/slurm-merge-%j.out
set -euo pipefail
top=${TARVEX_TOP:-${SLURM_SUBMIT_DIR:-$(pwd)}}
cd "$top"
[ -f tools/scan.R ] || { echo "scan-merge: $top is not the repository (submit from its root or set TARVEX_TOP)" >&2; exit 1; }
R_LIBS="$top/build/Rlib" exec Rscript tools/scan.R --out "${TARVEX_SCAN_OUT:-demo-out}" "$@" --merge
