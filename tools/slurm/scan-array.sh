#!/usr/bin/env bash
# One task of the scan as a SLURM job array: task i of an array of n runs
# shard i of n of the scan that the script's arguments describe (the options
# of tools/scan.sh: --geno, --pheno, --covar, ...; none: the demo cohort
# already written).
#
#   bash tools/scan.sh --cohort                    # the demo, once: installs, builds, writes the cohort
#   bash tools/scan.sh --shard-plan 10             # optional: the plan, once, rather than by every task
#   id=$(sbatch --parsable --array=0-9 tools/slurm/scan-array.sh)
#   sbatch --dependency=afterok:${id%%;*} tools/slurm/scan-merge.sh
#
#   bash tools/scan.sh --help >/dev/null           # a study's files: once, installs and builds
#   opts="--geno chr1.pgen --geno chr2.pgen --pheno pheno.txt --covar covar.txt --out study"
#   bash tools/scan.sh $opts --shard-plan 100
#   id=$(sbatch --parsable --array=0-99 tools/slurm/scan-array.sh $opts)
#   sbatch --dependency=afterok:${id%%;*} tools/slurm/scan-merge.sh $opts
#
# Submit from the repository's root (or set TARVEX_TOP). It installs nothing:
# it uses build/Rlib as tools/scan.sh left it. Without --out, the output
# directory is TARVEX_SCAN_OUT (default demo-out); shards go to its shards/.
# A task that finds no shard plan of the array's size there writes it first
# (each task the same bytes, renamed into place), reading every file's
# variant list: with files of millions of variants, write it once before.
#SBATCH --job-name=tarvex-scan
#SBATCH --cpus-per-task=1
#SBATCH --output=build/slurm-scan-%A_%a.out
set -euo pipefail
top=${TARVEX_TOP:-${SLURM_SUBMIT_DIR:-$(pwd)}}
cd "$top"
[ -f tools/scan.R ] || { echo "scan-array: $top is not the repository (submit from its root or set TARVEX_TOP)" >&2; exit 1; }
out=${TARVEX_SCAN_OUT:-demo-out}
case " $* " in
  *" --geno "*) ;;
  *) [ -f "$out/cohort.txt" ] || { echo "scan-array: no demo cohort in $out: run bash tools/scan.sh --cohort first" >&2; exit 1; } ;;
esac
task=${SLURM_ARRAY_TASK_ID:?"scan-array: not a task of a job array (sbatch --array=0-(n-1))"}
count=${SLURM_ARRAY_TASK_COUNT:-$((SLURM_ARRAY_TASK_MAX - SLURM_ARRAY_TASK_MIN + 1))}
[ "${SLURM_ARRAY_TASK_MIN:-0}" -eq 0 ] || { echo "scan-array: the array must count from 0 (--array=0-$((count - 1)))" >&2; exit 1; }
R_LIBS="$top/build/Rlib" exec Rscript tools/scan.R --out "$out" "$@" --shard "$task/$count"
