# The SEM scan's fits against a plain loop of lavaan::sem() per variant on the
# same data: 5,000 samples, 100 variants with missing calls, the model
# F =~ y1 + y2 + y3; F ~ snp + age + sex, reporting the snp parameter's
# estimate, standard error, z and p, and chisq, df, CFI and RMSEA. Prints
# RESULT lines (see bench/run.sh): seconds per fit against the plain loop
# (target: at most half), and the largest difference of an snp estimate from
# the plain loop's, absolute (target 1e-6) and in standard errors.
#
# Both sides run at lavaan's default optimiser tolerances: nlminb stops at
# about 1e-7 on an estimate, and tighter tolerances end in its "false
# convergence", so the estimates are compared absolutely and relative to their
# standard errors, not relative to themselves (an estimate near zero differs
# relatively by 1e-4 or more between two correct fits).
suppressPackageStartupMessages(library(tarvex))
samples <- 5000L
variants <- as.integer(Sys.getenv("TARVEX_SEM_BENCH_VARIANTS", "100"))
set.seed(20261221)
age <- rnorm(samples)
sex <- rbinom(samples, 1, 0.5)
G <- sapply(seq_len(variants), function(j) rbinom(samples, 2, runif(1, 0.05, 0.5)))
G[sample(length(G), length(G) %/% 50)] <- NA
f <- 0.1 * ifelse(is.na(G[, 1]), 0, G[, 1]) + 0.3 * age + 0.2 * sex + rnorm(samples)
d <- data.frame(y1 = f + rnorm(samples), y2 = 0.8 * f + rnorm(samples), y3 = 0.6 * f + rnorm(samples), age = age,
                sex = sex)
model <- "F =~ y1 + y2 + y3\nF ~ snp + age + sex"

plain <- function() {
  lapply(seq_len(variants), function(j) {
    d$snp <- G[, j]
    fit <- lavaan::sem(model, data = d)
    pe <- lavaan::parameterEstimates(fit)
    pe <- pe[pe$lhs == "F" & pe$op == "~" & pe$rhs == "snp", ]
    list(est = pe$est, se = pe$se, fm = lavaan::fitMeasures(fit, c("chisq", "df", "cfi", "rmsea")))
  })
}

# The scan fits in chunks of 100 variants, as it loads them.
ours <- function() {
  engine <- tarvex:::semEngine(model, d)
  starts <- seq(1, variants, by = 100)
  do.call(rbind, lapply(starts, function(s) tarvex:::semFitColumns(engine, G[, s:min(s + 99, variants), drop = FALSE])))
}

timed <- function(f) {
  started <- proc.time()[["elapsed"]]
  value <- f()
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}
reference <- timed(plain)
fast <- timed(ours)
perFit <- fast$seconds / variants
perPlain <- reference$seconds / variants
est <- vapply(reference$value, `[[`, 0, "est")
se <- vapply(reference$value, `[[`, 0, "se")
stopifnot(all(fast$value$converged))
diff <- abs(fast$value[["F~snp_est"]] - est)
indices <- t(vapply(reference$value, function(r) as.numeric(r$fm), numeric(4)))
indexDiff <- max(abs(as.matrix(fast$value[, c("chisq", "df", "cfi", "rmsea")]) - indices))
seDiff <- max(abs(fast$value[["F~snp_se"]] - se) / se)
cat(sprintf("sem: %.1f fits per second, the plain loop %.1f; largest snp estimate difference %.2e (%.2e standard errors), standard error %.2e relative, fit indices %.2e\n",
            1 / perFit, 1 / perPlain, max(diff), max(diff / se), seDiff, indexDiff), file = stderr())
cat(sprintf("RESULT\t%s\t%.6f\t%s\t%.6f\t%.3f\t%s\n", "sem_seconds_per_fit", perFit,
            "plain lavaan::sem() + parameterEstimates + fitMeasures per variant", perPlain, perFit / perPlain, 0.5))
cat(sprintf("RESULT\t%s\t%.3g\t%s\t%.3g\t%.3f\t%s\n", "sem_snp_estimate_abs_difference", max(diff),
            "1e-6 (largest |estimate - plain loop's| on snp)", 1e-6, max(diff) / 1e-6, 1))
cat(sprintf("RESULT\t%s\t%.3g\t%s\t%.3g\t%.3f\t%s\n", "sem_snp_estimate_difference_in_se", max(diff / se),
            "1e-4 standard errors", 1e-4, max(diff / se) / 1e-4, 1))
