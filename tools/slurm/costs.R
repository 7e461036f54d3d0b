# The figures behind "Scaling out" in docs/scaling.md: what opening one
# shard costs for each kind as the file grows, at a row (PGEN: reading the
# variant index; BGEN: the index query from the shard's first row) and by a
# region of 1,000 variants (as a shard of the shard plan opens: for BGEN one
# query of the index for the region's rows), and what loading and scanning
# cost per core as the sample count grows. The cohort generator's .bgi holds
# its Variant table without a key, so that query reads the whole table; the
# BGEN openings are measured again on the same index rebuilt with the .bgi
# format's primary key (chromosome, position, rsid, allele1, allele2,
# file_start_position), where the region is a range of the key.
#
# Usage: R_LIBS=build/Rlib Rscript tools/slurm/costs.R [opening|plan|loading|both [work directory]]
# (default both: opening and loading, in build/costs); plan: the seconds of
# writing one file's part of a shard plan of 1,000 shards.
# Needs build/plain/tarvex-make-cohort (tools/scan/build.sh).
suppressPackageStartupMessages(library(tarvex))
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
top <- normalizePath(file.path(dirname(self), "..", ".."))
source(file.path(top, "tools", "scan", "cohort.R"))
source(file.path(top, "tools", "scan", "plan.R"))
generator <- file.path(top, "build", "plain", "tarvex-make-cohort")
args <- commandArgs(trailingOnly = TRUE)
parts <- if (length(args) >= 1 && args[1] != "both") args[1] else c("opening", "loading")
work <- if (length(args) >= 2) args[2] else file.path(top, "build", "costs")

# Seconds from a fresh source to the first values of row `row` (of the
# region, when one is given): the opening of a shard whose first row that is
# (best of three).
openingSeconds <- function(path, samples, row, region = NULL) {
  kind <- tarvex:::scanKindOf(path)
  now <- function() as.numeric(Sys.time())  # microseconds, where proc.time() counts milliseconds
  min(vapply(1:3, function(pass) {
    started <- now()
    src <- Corvane::dataSource(kind$provider, Corvane::loadOptions(path, region = region), samples, sourceName = kind$kind)
    Corvane::loadRows(src, row)
    seconds <- now() - started
    Corvane::closeSource(src)
    seconds
  }, 0))
}

keyedVariantTable <- c(
  "CREATE TABLE Keyed (chromosome TEXT NOT NULL, position INT NOT NULL, rsid TEXT NOT NULL,",
  "  number_of_alleles INT NOT NULL, allele1 TEXT NOT NULL, allele2 TEXT NULL, file_start_position INT NOT NULL,",
  "  size_in_bytes INT NOT NULL, PRIMARY KEY (chromosome, position, rsid, allele1, allele2, file_start_position))",
  "  WITHOUT ROWID;",
  "INSERT INTO Keyed SELECT chromosome, position, rsid, number_of_alleles, allele1, allele2, file_start_position,",
  "  size_in_bytes FROM Variant;",
  "DROP TABLE Variant;",
  "ALTER TABLE Keyed RENAME TO Variant;")

if ("opening" %in% parts) {
  cat("opening one shard at the middle row, and by the region of the 1,000 variants from it (8 samples; best of three)\n")
  cat(sprintf("%10s %10s %10s %10s %14s %14s %14s %12s %18s\n", "variants", "pgen s", "bed s", "bgen s", "pgen region s",
              "bed region s", "bgen region s", "keyed bgen s", "keyed bgen region s"))
  for (variants in c(10000L, 100000L, 1000000L, 2000000L)) {
    dir <- file.path(work, sprintf("8-x-%d", variants))
    dir.create(dir, recursive = TRUE, showWarnings = FALSE)
    stopifnot(system2(generator, c(shQuote(dir), 8L, variants)) == 0)
    geno <- demoGeno(dir)[1:3]
    s <- vapply(geno, openingSeconds, 0, samples = 8L, row = variants %/% 2L)
    # The middle row is that of a chromosome (one of five), with at least 1,000 after it.
    info <- utils::read.delim(file.path(dir, "variants.tsv"))
    at <- info[variants %/% 2L + c(1L, 1000L), ]
    stopifnot(at$chr[1] == at$chr[2])
    region <- sprintf("%s:%d-%d", at$chr[1], at$bp[1], at$bp[2])
    r <- vapply(geno, openingSeconds, 0, samples = 8L, row = 0L, region = region)
    tarvex:::execBgiText(paste0(geno[3], ".bgi"), keyedVariantTable)
    k <- c(openingSeconds(geno[3], 8L, variants %/% 2L), openingSeconds(geno[3], 8L, 0L, region))
    cat(sprintf("%10d %10.5f %10.5f %10.4f %14.5f %14.5f %14.5f %12.4f %18.5f\n", variants, s[[1]], s[[2]], s[[3]], r[[1]],
                r[[2]], r[[3]], k[1], k[2]))
    unlink(dir, recursive = TRUE)
  }
}

if ("plan" %in% parts) {
  cat("one file's parts of a shard plan of 1,000 shards (one pass)\n")
  cat(sprintf("%10s %10s %10s %10s\n", "variants", "pgen s", "bed s", "bgen s"))
  for (variants in c(10000L, 100000L, 1000000L, 2000000L)) {
    dir <- file.path(work, sprintf("8-x-%d", variants))
    dir.create(dir, recursive = TRUE, showWarnings = FALSE)
    stopifnot(system2(generator, c(shQuote(dir), 8L, variants)) == 0)
    s <- vapply(demoGeno(dir)[1:3], function(path) system.time(planFile(path, 1000L))[["elapsed"]], 0)
    cat(sprintf("%10d %10.3f %10.3f %10.3f\n", variants, s[[1]], s[[2]], s[[3]]))
    unlink(dir, recursive = TRUE)
  }
}

if ("loading" %in% parts) {
  cat("\nloading and scanning on one core, sex and age as covariates (variants per second; best of two)\n")
  cat(sprintf("%10s %10s %6s %14s %14s %16s\n", "samples", "variants", "kind", "loading alone", "whole scan",
              "sample-variants/s"))
  for (size in list(c(5000L, 20000L), c(50000L, 2000L))) {
    dir <- file.path(work, sprintf("%d-x-%d", size[1], size[2]))
    cohort <- readCohort(dir)
    if (is.null(cohort)) cohort <- prepareCohort(dir, generator, size[1], size[2])
    for (path in demoGeno(dir)) {
      runs <- lapply(1:2, function(pass) {
        attr(scan_variants(path, file.path(dir, "phenotype.txt"), file.path(dir, "covariates.txt"), quiet = TRUE), "timing")
      })
      best <- runs[[which.min(vapply(runs, `[[`, 0, "seconds"))]]
      cat(sprintf("%10d %10d %6s %14.0f %14.0f %16.3g\n", cohort$samples, cohort$variants, tarvex:::scanKindOf(path)$kind,
                  cohort$variants / best[["loading"]], cohort$variants / best[["seconds"]],
                  cohort$samples * cohort$variants / best[["seconds"]]))
    }
    unlink(dir, recursive = TRUE)
  }
}
