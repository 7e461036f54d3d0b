# The figures behind "Scaling out" in docs/scaling.md: what opening one
# shard costs for each kind as the file grows (PGEN: reading the variant
# index; BGEN: the index query from the shard's first row), and what loading
# and scanning cost per core as the sample count grows.
#
# Usage: R_LIBS=build/Rlib Rscript tools/slurm/costs.R [opening|loading|both [work directory]]
# (default both, in build/costs)
# Needs build/plain/tarvex-make-cohort and build/scan/fit.so (tools/scan/build.sh).
suppressPackageStartupMessages(library(tarvex))
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
top <- normalizePath(file.path(dirname(self), "..", ".."))
for (part in c("cohort.R", "fit.R", "shard.R")) source(file.path(top, "tools", "scan", part))
loadFit(top)
generator <- file.path(top, "build", "plain", "tarvex-make-cohort")
args <- commandArgs(trailingOnly = TRUE)
parts <- if (length(args) >= 1 && args[1] != "both") args[1] else c("opening", "loading")
work <- if (length(args) >= 2) args[2] else file.path(top, "build", "costs")

cohortOf <- function(samples, variants) {
  dir <- file.path(work, sprintf("%d-x-%d", samples, variants))
  if (!file.exists(file.path(dir, "phenotype.tsv"))) {
    capture.output(prepareCohort(dir, generator, samples, variants))
  }
  readCohort(dir)
}

# Seconds from a fresh source to the first values of row `row`: the opening
# of a shard whose first row that is (best of three).
openingSeconds <- function(cohort, kind, row) {
  spec <- cohortKinds[cohortKinds$label == kind, ]
  path <- file.path(cohort$dir, spec$file)
  now <- function() as.numeric(Sys.time())  # microseconds, where proc.time() counts milliseconds
  min(vapply(1:3, function(pass) {
    started <- now()
    src <- Corvane::dataSource(spec$provider, Corvane::loadOptions(path), cohort$samples, sourceName = kind)
    Corvane::loadRows(src, row)
    seconds <- now() - started
    Corvane::closeSource(src)
    seconds
  }, 0))
}

if ("opening" %in% parts) {
  cat("opening one shard at the middle row (8 samples; best of three)\n")
  cat(sprintf("%10s %10s %10s %10s\n", "variants", "pgen s", "bed s", "bgen s"))
  for (variants in c(10000L, 100000L, 1000000L, 2000000L)) {
    cohort <- cohortOf(8L, variants)
    s <- vapply(cohortKinds$label, function(kind) openingSeconds(cohort, kind, variants %/% 2L), 0)
    cat(sprintf("%10d %10.5f %10.5f %10.4f\n", variants, s[["pgen"]], s[["bed"]], s[["bgen"]]))
    unlink(cohort$dir, recursive = TRUE)
}
}

if ("loading" %in% parts) {
  cat("\nloading and scanning on one core (variants per second; best of two)\n")
  cat(sprintf("%10s %10s %6s %14s %14s %16s\n", "samples", "variants", "kind", "loading alone", "whole scan",
              "sample-variants/s"))
  for (size in list(c(5000L, 20000L), c(50000L, 2000L))) {
    cohort <- cohortOf(size[1], size[2])
    for (kind in cohortKinds$label) {
      runs <- lapply(1:2, function(pass) scanRows(cohort, kind, 0L, cohort$variants - 1L))
      best <- runs[[which.min(vapply(runs, `[[`, 0, "seconds"))]]
      cat(sprintf("%10d %10d %6s %14.0f %14.0f %16.3g\n", cohort$samples, cohort$variants, kind,
                  cohort$variants / best$loading, cohort$variants / best$seconds,
                  cohort$samples * cohort$variants / best$seconds))
    }
    unlink(cohort$dir, recursive = TRUE)
}
}
