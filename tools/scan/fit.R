# The scan's regression: every variant of a loaded chunk at once, in compiled
# code (tools/scan/fit.c), and the per-variant lm it replaces, kept as the
# reference that the scan checks itself against.

# Loads build/scan/fit.so (built by tools/scan/build.sh).
loadFit <- function(top) {
  lib <- file.path(top, "build", "scan", "fit.so")
  if (!file.exists(lib)) stop(sprintf("%s is missing: build it with bash tools/scan/build.sh", lib), call. = FALSE)
  dyn.load(lib)
  invisible(lib)
}

# Least-squares fit of y on each column of G over the samples the column has:
# effect, standard error, p-value (t test, n - 2 degrees of freedom) and the
# number of samples used, as a matrix with those four columns. A column's
# result depends on that column alone.
fitColumns <- function(G, y) {
  f <- .Call("scan_fit", G, y, PACKAGE = "fit")
  p <- 2 * pt(-abs(f[, 1] / f[, 2]), df = f[, 3] - 2)
  cbind(effect = f[, 1], se = f[, 2], p = p, n = f[, 3])
}

# The same fit one variant at a time with lm, missing calls dropped.
fitColumnsLm <- function(G, y) {
  do.call(rbind, lapply(seq_len(ncol(G)), function(j) {
    x <- G[, j]
    s <- summary(lm(y ~ x))$coefficients
    data.frame(effect = s["x", 1], se = s["x", 2], p = s["x", 4], n = sum(!is.na(x)))
  }))
}

# Largest relative difference between two fits' effect, se and p columns.
largestRelativeDifference <- function(a, b) {
  rel <- function(u, v) max(abs(u - v) / pmax(abs(v), .Machine$double.xmin))
  max(rel(a$effect, b$effect), rel(a$se, b$se), rel(a$p, b$p))
}
