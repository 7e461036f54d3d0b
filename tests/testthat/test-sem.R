# The SEM scan's engine against lavaan's own plain fit from raw data, the
# regression path against lm, failing variants, and the resumable driver
# killed midway.

semEngine <- tarvex:::semEngine
semFitColumns <- tarvex:::semFitColumns

# Phenotypes with three indicators of one factor that snp (when given) and two
# covariates affect, and a matrix of genotype columns of very different
# allele frequencies (the exogenous variances change from one variant to the
# next) with missing calls.
semData <- function(n, variants, seed) {
  set.seed(seed)
  age <- rnorm(n)
  sex <- rbinom(n, 1, 0.5)
  G <- sapply(seq_len(variants), function(j) rbinom(n, 2, c(0.05, 0.5, 0.2, 0.35)[(j - 1) %% 4 + 1]))
  G[sample(length(G), length(G) %/% 30)] <- NA
  causal <- ifelse(is.na(G[, 1]), 0, G[, 1])
  f <- 0.2 * causal + 0.3 * age + 0.2 * sex + rnorm(n)
  list(d = data.frame(y1 = f + rnorm(n), y2 = 0.8 * f + rnorm(n), y3 = 0.6 * f + rnorm(n), age = age, sex = sex,
                      y = 0.15 * causal + 0.5 * age - 0.2 * sex + rnorm(n)),
       G = G)
}

# lavaan's optimiser (nlminb) stops at about 1e-7 on an estimate (1e-6 at
# worst here), and tighter tolerances end in its "false convergence". So two
# correct fits from different starts are compared on the estimate relative to
# its standard error (relatively to itself, an estimate near zero may differ by
# 1e-4 or more), on the standard error to 1e-6 relative (they agree to about
# 1e-7); z and p follow the estimate.
expectSameFit <- function(got, pe, what) {
  expect_lt(abs(got[[1]] - pe$est) / pe$se, 1e-4, label = paste(what, "estimate, in standard errors"))
  expect_equal(got[[2]], pe$se, tolerance = 1e-6, info = paste(what, "standard error"))
  expect_lt(abs(got[[3]] - pe$z), 1e-4, label = paste(what, "z"))
  expect_equal(got[[4]], pe$pvalue, tolerance = 1e-3, info = paste(what, "p"))
}

plainFit <- function(model, d, x, ...) {
  d$snp <- x
  fit <- suppressWarnings(lavaan::sem(model, data = d, ...))
  list(pe = lavaan::parameterEstimates(fit), fm = lavaan::fitMeasures(fit, c("chisq", "df", "cfi", "rmsea")),
       n = lavaan::lavInspect(fit, "nobs"))
}

test_that("every variant's snp parameters and fit indices equal a plain lavaan fit from raw data", {
  data <- semData(1500, 9, 1)
  models <- list(
    factor = "F =~ y1 + y2 + y3\nF ~ snp + age + sex",
    direct = "F =~ y1 + y2 + y3\nF ~ age\ny1 ~ snp\ny3 ~ snp + sex",
    intercepts = "F =~ y1 + y2 + y3\nF ~ snp + age\ny1 ~ 1\nF ~ 0*1",
    snpEndogenous = "snp ~ age + sex")
  for (name in names(models)) {
    model <- models[[name]]
    e <- semEngine(model, data$d)
    r <- semFitColumns(e, data$G)
    expect_true(all(r$converged), info = name)
    for (j in seq_len(ncol(data$G))) {
      ref <- plainFit(model, data$d, data$G[, j])
      what <- sprintf("%s, variant %d", name, j)
      expect_equal(r$n[j], ref$n, info = what)
      pe <- ref$pe[paste0(ref$pe$lhs, ref$pe$op, ref$pe$rhs) %in% e$labels, ]
      for (k in seq_len(nrow(pe))) {
        label <- paste0(pe$lhs[k], pe$op[k], pe$rhs[k])
        expectSameFit(unlist(r[j, paste0(label, c("_est", "_se", "_z", "_p"))]), pe[k, ], paste(what, label))
      }
      expect_equal(unname(unlist(r[j, c("chisq", "df", "cfi", "rmsea")])), as.numeric(ref$fm), tolerance = 1e-6,
                   info = what)
    }
  }
})

test_that("full-information ML gives lavaan's fiml fit, with missing phenotype values", {
  data <- semData(600, 3, 2)
  data$d$y2[1:40] <- NA
  model <- "F =~ y1 + y2 + y3\nF ~ snp + age"
  r <- semFitColumns(semEngine(model, data$d, missing = "fiml"), data$G)
  for (j in 1:3) {
    ref <- plainFit(model, data$d, data$G[, j], missing = "fiml")
    row <- ref$pe[ref$pe$lhs == "F" & ref$pe$op == "~" & ref$pe$rhs == "snp", ]
    expectSameFit(unlist(r[j, c("F~snp_est", "F~snp_se", "F~snp_z", "F~snp_p")]), row, sprintf("variant %d", j))
    expect_equal(unname(unlist(r[j, c("chisq", "df", "cfi", "rmsea")])), as.numeric(ref$fm), tolerance = 1e-6)
    expect_equal(r$n[j], ref$n)
  }
})

test_that("a regression model gives lm's snp estimate and standard error", {
  # ML divides the residual variance by n where lm divides by n - p (p
  # coefficients with the intercept), so lavaan's standard error is lm's times
  # sqrt((n - p) / n); the z of one is the t of the other, rescaled alike.
  data <- semData(2000, 6, 3)
  r <- semFitColumns(semEngine("y ~ snp + age + sex", data$d), data$G)
  for (j in seq_len(ncol(data$G))) {
    fit <- summary(lm(y ~ snp + age + sex, data = cbind(data$d, snp = data$G[, j])))
    n <- sum(!is.na(data$G[, j]))
    expect_equal(r$n[j], n)
    expect_equal(r[["y~snp_est"]][j], fit$coefficients["snp", 1], tolerance = 1e-5)
    expect_equal(r[["y~snp_se"]][j] * sqrt(n / (n - 4)), fit$coefficients["snp", 2], tolerance = 1e-5)
    expect_equal(c(r$chisq[j], r$df[j], r$cfi[j], r$rmsea[j]), c(0, 0, 1, 0), tolerance = 1e-8)
  }
})

test_that("a variant that cannot be fitted gets NA and the reason, and the scan goes on", {
  data <- semData(400, 2, 4)
  good <- data$G[, 1]
  cases <- list(
    list(what = "no call", x = rep(NA_real_, 400), reason = "0 samples have a call and every variable of the model"),
    list(what = "two calls", x = c(0, 2, rep(NA, 398)), reason = "2 samples have a call and every variable of the model"),
    list(what = "one genotype", x = rep(1, 400), reason = "the variant is constant over the samples with a call"),
    list(what = "one genotype where called", x = c(rep(2, 200), rep(NA, 200)),
         reason = "the variant is constant over the samples with a call"),
    list(what = "a copy of a covariate", x = data$d$age, reason = "positive-definite"))
  G <- cbind(good, do.call(cbind, lapply(cases, `[[`, "x")), good)
  r <- semFitColumns(semEngine("F =~ y1 + y2 + y3\nF ~ snp + age", data$d), G)
  expect_true(r$converged[1] && r$converged[length(cases) + 2])
  expect_equal(r[["F~snp_est"]][length(cases) + 2], r[["F~snp_est"]][1], tolerance = 1e-6)
  for (k in seq_along(cases)) {
    row <- r[k + 1, ]
    expect_false(row$converged, info = cases[[k]]$what)
    expect_true(all(is.na(unlist(row[c("F~snp_est", "F~snp_se", "F~snp_z", "F~snp_p", "chisq", "cfi", "rmsea")]))),
                info = cases[[k]]$what)
    expect_match(row$reason, cases[[k]]$reason, fixed = TRUE, info = cases[[k]]$what)
  }
  # An optimiser held to a few iterations stops before it converges.
  short <- semFitColumns(semEngine("F =~ y1 + y2 + y3\nF ~ snp + age", data$d, control = list(iter.max = 2)),
                         data$G)
  expect_false(any(short$converged))
  expect_match(short$reason, "^did not converge after [0-9]+ iterations$")
  expect_true(all(is.na(short[["F~snp_est"]])))
})

test_that("the engine refuses a model it cannot scan, saying why", {
  d <- semData(50, 1, 5)$d
  cases <- list(
    list(model = "F =~ y1 + y2 + y3", message = "the model has no variable snp"),
    list(model = "F =~ y1 + y2 + y9\nF ~ snp", message = "the model's variable y9 is not a column of the phenotypes or covariates"),
    list(model = "F =~ y1 + y2 + y3\nF ~ snp", indices = "srmr", message = "unknown fit index srmr"),
    list(model = "F ~ snp +* y1", message = "the model does not parse"))
  for (case in cases) {
    indices <- if (is.null(case$indices)) tarvex:::semFitIndexNames else case$indices
    expect_error(semEngine(case$model, d, indices = indices), case$message, fixed = TRUE)
  }
})

test_that("only the fit indices asked for are reported", {
  data <- semData(300, 2, 6)
  r <- semFitColumns(semEngine("F =~ y1 + y2 + y3\nF ~ snp", data$d, indices = c("chisq", "rmsea")), data$G)
  expect_equal(names(r), c("F~snp_est", "F~snp_se", "F~snp_z", "F~snp_p", "chisq", "rmsea", "n", "converged",
                           "reason"))
})

# The resumable driver, run in a child R process over a synthetic load that
# draws each chunk's genotypes from the chunk's first row.
driverScript <- function(dir) {
  path <- file.path(dir, "driver.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(tarvex))",
    "args <- commandArgs(trailingOnly = TRUE)",
    "results <- args[1]; killAt <- as.integer(args[2])",
    "set.seed(7); n <- 300",
    "f <- rnorm(n)",
    "d <- data.frame(y1 = f + rnorm(n), y2 = f + rnorm(n), y3 = f + rnorm(n), age = rnorm(n))",
    "e <- tarvex:::semEngine('F =~ y1 + y2 + y3\\nF ~ snp + age', d)",
    "chunks <- data.frame(first = c(0, 4, 8, 12, 16, 19), last = c(3, 7, 11, 15, 18, 19))",
    "load <- function(rows) {",
    "  if (rows[1] == killAt) tools::pskill(Sys.getpid(), tools::SIGKILL)",
    "  set.seed(rows[1]); G <- matrix(rbinom(n * length(rows), 2, 0.3), n); G[sample(length(G), 20)] <- NA",
    "  list(values = G, ids = data.frame(row = rows))",
    "}",
    "key <- tarvex:::semRunKey(tarvex:::semEngineKey(e), paste(chunks$first, chunks$last))",
    "work <- function(k) tarvex:::semFitChunk(e, seq(chunks$first[k], chunks$last[k]), load)",
    "r <- tarvex:::semScanChunks(chunks, work, results, key)",
    "cat(sprintf('resumed at %d\\n', r$resumedAt))"), path)
  path
}

runDriver <- function(script, results, killAt = -1) {
  # The child finds the packages where this process found them.
  system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), shQuote(results), killAt), stdout = TRUE,
          stderr = TRUE, env = sprintf("R_LIBS=%s", shQuote(paste(.libPaths(), collapse = ":"))))
}

test_that("a scan killed midway and run again continues from its last chunk and equals an uninterrupted run", {
  dir <- tempfile("sem-resume-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- driverScript(dir)
  whole <- file.path(dir, "whole.tsv")
  expect_equal(runDriver(script, whole), "resumed at 0")
  killed <- file.path(dir, "killed.tsv")
  out <- suppressWarnings(runDriver(script, killed, killAt = 12))
  expect_equal(attr(out, "status"), 137L)
  expect_match(readLines(tarvex:::semCheckpointPath(killed)), " 3 6 [0-9]+$")
  expect_equal(runDriver(script, killed), "resumed at 3")
  expect_identical(readBin(killed, "raw", 1e6), readBin(whole, "raw", 1e6))
  r <- tarvex:::semReadResults(killed)
  expect_equal(r$row, 0:19)
  expect_true(all(r$converged))
  # Run once more, a finished scan fits nothing.
  expect_equal(runDriver(script, killed), "resumed at 6")
  expect_identical(readBin(killed, "raw", 1e6), readBin(whole, "raw", 1e6))
})

test_that("a scan whose results another process writes to stops rather than mix them", {
  dir <- tempfile("sem-two-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  results <- file.path(dir, "r.tsv")
  chunks <- data.frame(first = c(0, 1, 2), last = c(0, 1, 2))
  work <- function(k) {
    if (k == 2) cat("0\tfrom another process\n", file = results, append = TRUE)
    structure(data.frame(row = k - 1), timing = c(loading = 0, fitting = 0))
  }
  expect_error(tarvex:::semScanChunks(chunks, work, results, "key"),
               sprintf("%s changed while this scan ran (is another process running the same scan?)", results), fixed = TRUE)
  expect_equal(readLines(results), c("row", "0", "0\tfrom another process"))
})

test_that("a resumed scan cuts a torn chunk off and refuses a checkpoint that is not its own", {
  dir <- tempfile("sem-damage-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- driverScript(dir)
  whole <- file.path(dir, "whole.tsv")
  runDriver(script, whole)
  results <- file.path(dir, "r.tsv")
  checkpoint <- tarvex:::semCheckpointPath(results)
  prepare <- function() {
    unlink(c(results, checkpoint))
    suppressWarnings(runDriver(script, results, killAt = 8))
  }
  cases <- list(
    list(what = "half a chunk appended after the checkpoint",
         change = function() cat("8\t0.1\t0.0", file = results, append = TRUE), error = NULL),
    list(what = "a checkpoint of another scan",
         change = function() writeLines(sub(" [0-9a-f]{32} ", " 0123456789abcdef0123456789abcdef ", readLines(checkpoint)), checkpoint),
         error = "belongs to a scan with another model, options, files or chunks: delete it and"),
    list(what = "a results file shorter than its checkpoint",
         change = function() writeBin(readBin(results, "raw", 100), results),
         error = "bytes but its checkpoint"),
    list(what = "a checkpoint that is not one", change = function() writeLines("done", checkpoint),
         error = "is not a checkpoint of a SEM scan"))
  for (case in cases) {
    prepare()
    case$change()
    out <- suppressWarnings(runDriver(script, results))
    if (is.null(case$error)) {
      expect_equal(out, "resumed at 2", info = case$what)
      expect_identical(readBin(results, "raw", 1e6), readBin(whole, "raw", 1e6), info = case$what)
    } else {
      expect_equal(attr(out, "status"), 1L, info = case$what)
      expect_match(paste(out, collapse = "\n"), case$error, fixed = TRUE, info = case$what)
    }
  }
})
