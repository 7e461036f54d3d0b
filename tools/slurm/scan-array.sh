#!/usr/bin/env bash
# One task of the main job's scan as a SLURM job array: task i of an array of
# n runs shard i of n of every file kind of the cohort already written.
#
#   bash tools/scan.sh --cohort                    # once: installs, builds, writes the cohort
#   id=$(sbatch --parsable --array=0-9 tools/slurm/scan-array.sh)
#   sbatch --dependency=afterok:${id%%;*} tools/slurm/scan-merge.sh
#
# Submit from the repository's root (or set TARVEX_TOP). It installs nothing:
# it uses build/Rlib and build/scan as tools/scan.sh left them. The output
# directory is TARVEX_SCAN_OUT (default demo-out); shards go to its shards/.
#SBATCH --job-name=tarvex-scan
#SBATCH --cpus-per-task=1
#SBATCH --output=build/slurm-scan-%A_%a.out
set -euo pipefail
top=${TARVEX_TOP:-${SLURM_SUBMIT_DIR:-$(pwd)}}
cd "$top"
[ -f tools/scan.R ] || { echo "scan-array: $top is not the repository (submit from its root or set TARVEX_TOP)" >&2; exit 1; }
out=${TARVEX_SCAN_OUT:-demo-out}
[ -f "$out/phenotype.tsv" ] || { echo "scan-array: no cohort in $out: run bash tools/scan.sh --cohort first" >&2; exit 1; }
task=${SLURM_ARRAY_TASK_ID:?"scan-array: not a task of a job array (sbatch --array=0-(n-1))"}
count=${SLURM_ARRAY_TASK_COUNT:-$((SLURM_ARRAY_TASK_MAX - SLURM_ARRAY_TASK_MIN + 1))}
[ "${SLURM_ARRAY_TASK_MIN:-0}" -eq 0 ] || { echo "scan-array: the array must count from 0 (--array=0-$((count - 1)))" >&2; exit 1; }
R_LIBS="$top/build/Rlib" exec Rscript tools/scan.R --out "$out" --shard "$task/$count"
