# What a scan prints and draws once every kind's results are in, the same
# whether they come from one process or from merged shards: the top hits, the
# rates, the checks and the Manhattan plot. Returns TRUE when every check holds.

# Rows of each kind's lm check: the causal variants, the first variants with
# missing calls and with fractional dosages, and both ends.
lmCheckRows <- function(cohort) {
  info <- cohort$info
  rows <- c(0L, cohort$causal$row, head(info$row[info$missing == 1], 2), head(info$row[info$fractional == 1], 2),
            cohort$variants - 1L)
  sort(unique(as.integer(rows)))
}

# Largest relative difference between the scan's results and lm's on the check rows.
lmCheck <- function(results, cohort) {
  rows <- lmCheckRows(cohort)
  max(vapply(names(results), function(kind) {
    spec <- cohortKinds[cohortKinds$label == kind, ]
    src <- Corvane::dataSource(spec$provider, Corvane::loadOptions(file.path(cohort$dir, spec$file)),
                               cohort$samples, sourceName = kind)
    on.exit(Corvane::closeSource(src))
    G <- Corvane::loadRows(src, rows)$values
    f <- results[[kind]]$fit
    largestRelativeDifference(f[match(rows, f$row), ], fitColumnsLm(G, cohort$y))
  }, 0))
}

report <- function(results, cohort, outdir) {
  writeResults(results, file.path(outdir, "results.tsv"))
  for (kind in names(results)) {
    f <- results[[kind]]$fit
    top <- head(f[order(f$p), ], 10)
    cat(sprintf("\ntop hits, %s:\n", kind))
    print(data.frame(SNP = top$SNP, CHR = top$CHR, BP = top$BP, MAF = sprintf("%.4f", top$MAF),
                     effect = sprintf("%.4f", top$effect), se = sprintf("%.4f", top$se),
                     p = sprintf("%.3g", top$p)), row.names = FALSE)
  }

  cat("\n")
  for (kind in names(results)) {
    r <- results[[kind]]
    count <- nrow(r$fit)
    where <- if (is.null(r$shards)) "" else sprintf(", %d shards, per core", r$shards)
    cat(sprintf("%-5s %8.0f variants per second (%d variants, %.2f s, %d opening%s%s); loading alone %.0f per second, the scan %.2f of it\n",
                kind, count / r$seconds, count, r$seconds, r$opens, if (r$opens == 1) "" else "s", where,
                count / r$loading, r$loading / r$seconds))
  }

  # The three kinds hold the same genotypes except where the PGEN file adds
  # fractional dosages and where missing calls exist (BGEN has none).
  info <- cohort$info
  same <- info$row[!info$fractional & !info$missing] + 1L
  causalFound <- all(vapply(results, function(r) {
    all(cohort$causal$row %in% head(r$fit$row[order(r$fit$p)], nrow(cohort$causal)))
  }, TRUE))
  agree <- vapply(results[-1], function(r) {
    max(abs(r$fit$effect[same] - results$pgen$fit$effect[same]))
  }, 0)
  lmDiff <- lmCheck(results, cohort)
  cat(sprintf("causal variants at the top for every kind: %s\n", if (causalFound) "yes" else "NO"))
  cat(sprintf("largest effect difference from pgen on identical variants: bed %.2g, bgen %.2g\n",
              agree[["bed"]], agree[["bgen"]]))
  cat(sprintf("largest relative difference from a per-variant lm on %d variants of each kind: %.2g\n",
              length(lmCheckRows(cohort)), lmDiff))

  png(file.path(outdir, "manhattan.png"), width = 1400, height = 600)
  f <- results$pgen$fit
  chrNum <- as.integer(factor(f$CHR, levels = unique(f$CHR)))
  offsets <- c(0, cumsum(tapply(f$BP, chrNum, max)))[chrNum]
  x <- f$BP + offsets
  plot(x, -log10(f$p), col = c("steelblue4", "darkorange3")[chrNum %% 2 + 1], pch = 20, cex = 0.6,
       xaxt = "n", xlab = "chromosome", ylab = expression(-log[10](p)),
       main = sprintf("Genome-wide scan of %d variants, %d samples (pgen)", nrow(f), cohort$samples))
  axis(1, at = tapply(x, chrNum, mean), labels = unique(f$CHR))
  abline(h = -log10(5e-8), lty = 2, col = "grey40")
  invisible(dev.off())
  cat(sprintf("Manhattan plot written to %s; every variant's results to %s\n", file.path(outdir, "manhattan.png"),
              file.path(outdir, "results.tsv")))
  causalFound && all(agree <= 1e-6) && lmDiff <= 1e-9
}
