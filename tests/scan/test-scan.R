# Tests of the main job's scan on a small cohort written by the project's
# generator: the chunk regression against lm, shard ranges, sharded and merged
# results against a whole scan (value for value), the merge's refusals, and the
# command line's shard, merge and cores modes against its whole scan.
#
# Run by tools/slurm/ci-test.sh (TARVEX_TOP: the repository; TARVEX_TOOLS: the
# C++ build holding tarvex-make-cohort; build/scan/fit.so built).
suppressPackageStartupMessages(library(tarvex))
library(testthat)

top <- Sys.getenv("TARVEX_TOP")
tools <- Sys.getenv("TARVEX_TOOLS")
stopifnot(nzchar(top), nzchar(tools))
for (part in c("cohort.R", "fit.R", "shard.R", "report.R")) source(file.path(top, "tools", "scan", part))
loadFit(top)
generator <- file.path(tools, "tarvex-make-cohort")

work <- tempfile("scan-test-")
dir.create(work)
cohort <- prepareCohort(file.path(work, "cohort"), generator, 400L, 700L)
whole <- lapply(setNames(cohortKinds$label, cohortKinds$label),
                function(kind) scanRows(cohort, kind, 0L, cohort$variants - 1L)$fit)

# A matrix of genotype columns of every form the scan meets.
testColumns <- function(samples) {
  set.seed(samples)
  calls <- matrix(rbinom(samples * 4, 2, 0.3), samples)
  withMissing <- calls[, 1]
  withMissing[seq(2, samples, by = 3)] <- NA
  fractional <- pmin(2, calls[, 2] + runif(samples) * 0.3)
  mostlyMissing <- rep(NA_real_, samples)
  mostlyMissing[1:4] <- c(0, 1, 2, 1)
  cbind(clean = calls[, 3], withMissing = withMissing, fractional = fractional, mostlyMissing = mostlyMissing,
        rare = c(1, rep(0, samples - 1)), lastMissing = c(calls[-samples, 4], NA))
}

test_that("the chunk regression gives lm's effect, standard error and p-value", {
  for (samples in c(7L, 9L, 64L, 401L)) {
    G <- testColumns(samples)
    y <- rnorm(samples) + 0.4 * ifelse(is.na(G[, 1]), 0, G[, 1])
    f <- as.data.frame(fitColumns(G, y))
    ref <- fitColumnsLm(G, y)
    expect_equal(f$n, ref$n, info = sprintf("%d samples", samples))
    expect_lt(largestRelativeDifference(f, ref), 1e-10, label = sprintf("relative difference at %d samples", samples))
  }
})

test_that("the chunk regression leaves columns without a slope missing", {
  # A constant that is no sum of powers of two leaves a rounding spread
  # around its computed mean; lm drops such a column too.
  cases <- list(constant = rep(1, 20), fractionalConstant = rep(0.11, 20), allMissing = rep(NA_real_, 20),
                twoPresent = c(0, 2, rep(NA, 18)), constantWhereCalled = c(rep(0.11, 10), rep(NA, 10)))
  y <- rnorm(20)
  f <- fitColumns(do.call(cbind, cases), y)
  expect_true(all(is.na(f[, "effect"]) & is.na(f[, "se"]) & is.na(f[, "p"])))
  expect_equal(unname(f[, "n"]), c(20, 20, 0, 2, 10))
  for (name in c("constant", "fractionalConstant", "constantWhereCalled")) {
    expect_true(is.na(coef(lm(y ~ cases[[name]]))[2]), info = name)
  }
})

test_that("a column's regression does not depend on the other columns of its chunk", {
  for (samples in c(5L, 6L, 7L, 8L, 9L, 15L, 17L, 401L)) {
    G <- testColumns(samples)
    y <- rnorm(samples)
    together <- fitColumns(G, y)
    for (j in seq_len(ncol(G))) {
      expect_identical(fitColumns(G[, j, drop = FALSE], y)[1, ], together[j, ],
                       info = sprintf("column %s of %d samples", colnames(G)[j], samples))
      expect_identical(fitColumns(G[, c(j, rev(seq_len(ncol(G)))), drop = FALSE], y)[1, ], together[j, ])
    }
  }
})

test_that("shards cut the rows into contiguous ranges of nearly equal size", {
  cases <- data.frame(rows = c(700, 700, 20000, 10, 3, 1), n = c(1, 3, 7, 4, 5, 1))
  for (k in seq_len(nrow(cases))) {
    rows <- cases$rows[k]
    n <- cases$n[k]
    first <- vapply(seq_len(n) - 1, function(i) unname(shardRange(i, n, rows)[["first"]]), 0)
    last <- vapply(seq_len(n) - 1, function(i) unname(shardRange(i, n, rows)[["last"]]), 0)
    sizes <- last - first + 1
    what <- sprintf("%d rows in %d shards", rows, n)
    expect_equal(first[1], 0, info = what)
    expect_equal(last[n], rows - 1, info = what)
    expect_equal(first[-1], last[-n] + 1, info = what)
    expect_lte(max(sizes) - min(sizes), 1, label = what)
  }
})

writeShards <- function(dir, n, which = seq_len(n) - 1L) {
  unlink(dir, recursive = TRUE)
  for (i in which) {
    for (kind in cohortKinds$label) {
      range <- shardRange(i, n, cohort$variants)
      scanned <- scanRows(cohort, kind, range[["first"]], range[["last"]])
      writeShard(dir, scanned, kind, i, n, range[["first"]], range[["last"]])
    }
  }
}

test_that("sharded and merged results equal the whole scan's, value for value", {
  # 3 and 7 shards cut the rows off the 500-row chunks of the whole scan; 800
  # shards leave some empty.
  for (n in c(1L, 3L, 7L, 800L)) {
    dir <- file.path(work, sprintf("shards-%d", n))
    writeShards(dir, n)
    merged <- mergeShards(dir, cohort)
    for (kind in cohortKinds$label) {
      expect_identical(merged[[kind]]$fit, whole[[kind]], info = sprintf("%s in %d shards", kind, n))
      expect_equal(merged[[kind]]$shards, n)
    }
  }
})

test_that("the merge refuses a missing, duplicated, overlapping or misplaced shard, naming it", {
  dir <- file.path(work, "refused")
  cases <- list(
    list(what = "a missing middle shard", change = function() unlink(file.path(dir, "bed-1-of-3.tsv")),
         message = sprintf("missing shard: %s (rows 233-465)", file.path(dir, "bed-1-of-3.tsv"))),
    list(what = "a missing last shard", change = function() unlink(file.path(dir, "bgen-2-of-3.tsv")),
         message = sprintf("missing shard: %s (rows 466-699)", file.path(dir, "bgen-2-of-3.tsv"))),
    list(what = "a kind without shards", change = function() unlink(file.path(dir, sprintf("pgen-%d-of-3.tsv", 0:2))),
         message = sprintf("missing shard: no pgen-0-of-3.tsv in %s", dir)),
    list(what = "a duplicated shard",
         change = function() file.copy(file.path(dir, "pgen-1-of-3.tsv"), file.path(dir, "pgen-01-of-3.tsv")),
         message = sprintf("duplicated shard: %s (rows 233-465) and %s (rows 233-465)",
                           file.path(dir, "pgen-01-of-3.tsv"), file.path(dir, "pgen-1-of-3.tsv"))),
    list(what = "a shard of another count",
         change = function() file.copy(file.path(dir, "bed-2-of-3.tsv"), file.path(dir, "bed-1-of-2.tsv")),
         message = sprintf("overlapping shard: %s (rows 233-465) and %s (rows 350-699)",
                           file.path(dir, "bed-1-of-3.tsv"), file.path(dir, "bed-1-of-2.tsv"))),
    list(what = "a file under another shard's name",
         change = function() file.rename(file.path(dir, "bgen-0-of-3.tsv"), file.path(dir, "bgen-2-of-3.tsv")),
         message = sprintf("missing shard: %s (rows 0-232)", file.path(dir, "bgen-0-of-3.tsv"))),
    list(what = "another shard's rows",
         change = function() file.copy(file.path(dir, "bgen-1-of-3.tsv"), file.path(dir, "bgen-2-of-3.tsv"),
                                       overwrite = TRUE),
         message = sprintf("%s: holds rows 233-465 of bgen, not its shard's rows 466-699 of bgen",
                           file.path(dir, "bgen-2-of-3.tsv"))),
    list(what = "another kind's rows",
         change = function() file.copy(file.path(dir, "bed-0-of-3.tsv"), file.path(dir, "pgen-0-of-3.tsv"),
                                       overwrite = TRUE),
         message = sprintf("%s: holds rows 0-232 of bed, not its shard's rows 0-232 of pgen",
                           file.path(dir, "pgen-0-of-3.tsv"))),
    list(what = "a shard number past the count",
         change = function() file.copy(file.path(dir, "bed-2-of-3.tsv"), file.path(dir, "bed-3-of-3.tsv")),
         message = sprintf("%s: not a shard of this scan", file.path(dir, "bed-3-of-3.tsv"))))
  writeShards(dir, 3L)
  pristine <- file.path(work, "pristine")
  dir.create(pristine)
  file.copy(list.files(dir, full.names = TRUE), pristine)
  for (case in cases) {
    unlink(list.files(dir, full.names = TRUE))
    file.copy(list.files(pristine, full.names = TRUE), dir)
    expect_silent(mergeShards(dir, cohort))
    case$change()
    expect_error(mergeShards(dir, cohort), case$message, fixed = TRUE, info = case$what)
  }
})

# The command line, as users run it, on the same small cohort.
runScan <- function(...) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c(file.path(top, "tools", "scan.R"), "--samples", "400", "--variants", "700", ...),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  list(out = out, status = if (is.null(status)) 0L else status)
}

# Output lines that hold no timing and no progress bar.
reportLines <- function(out) {
  out <- sub("^.*\r", "", out)
  out[!grepl("variants per second|wall time|^writing |^merged |^shard |^pgen  +\\[|^bed  +\\[|^bgen +\\[", out)]
}

test_that("the command line's shards and merge, and its cores, report what its whole scan reports", {
  dir <- file.path(work, "cli")
  full <- runScan("--out", dir)
  wholeResults <- readLines(file.path(dir, "results.tsv"))
  expect_length(wholeResults, 1 + 3 * 700)
  expect_true(any(grepl("^top hits, bgen:", full$out)))
  expect_true(any(grepl("largest relative difference from a per-variant lm", full$out)))
  for (i in 0:2) expect_equal(runScan("--out", dir, "--shard", sprintf("%d/3", i))$status, 0L)
  merged <- runScan("--out", dir, "--merge")
  expect_identical(reportLines(merged$out), reportLines(full$out))
  expect_identical(merged$status, full$status)
  expect_identical(readLines(file.path(dir, "results.tsv")), wholeResults)
  cores <- runScan("--out", dir, "--cores", "2")
  expect_identical(reportLines(cores$out), reportLines(full$out))
  expect_true(any(grepl("^2 shards on 2 cores: .* s wall time; one core: .* s; speed-up ", cores$out)))
  expect_identical(readLines(file.path(dir, "results.tsv")), wholeResults)
  unlink(file.path(dir, "shards", "pgen-1-of-2.tsv"))
  refused <- runScan("--out", dir, "--merge")
  expect_false(refused$status == 0L)
  expect_true(any(grepl(file.path(dir, "shards", "pgen-1-of-2.tsv"), refused$out, fixed = TRUE)))
})

test_that("the command line refuses a malformed shard request", {
  dir <- file.path(work, "cli")
  cases <- c("0/0" = "must be a positive whole number", "3/3" = "shard 3 of 3 does not exist",
             "1-3" = "--shard takes i/n, not '1-3'", "x/2" = "--shard takes i/n")
  for (shard in names(cases)) {
    r <- runScan("--out", dir, "--shard", shard)
    expect_equal(r$status, 2L, info = shard)
    expect_true(any(grepl(cases[[shard]], r$out, fixed = TRUE)), info = shard)
  }
  r <- runScan("--out", dir, "--merge", "--cores", "2")
  expect_true(any(grepl("--cores and --merge do not go together", r$out, fixed = TRUE)))
})
