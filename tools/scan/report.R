# What a scan prints and draws once its results are in, the same whether
# they come from one process or from merged shards: results.tsv.gz, the top
# hits, the rates, lambda GC, the Manhattan and QQ plots, and for the demo
# its checks. Returns TRUE when every check holds.

# The file kind of each result row (pgen, bed, bgen), from its file's name.
kindOfFile <- function(file) {
  names <- unique(file)
  vapply(names, function(f) tarvex:::scanKindOf(f)$kind, "")[match(file, names)]
}

writeResults <- function(r, path) {
  con <- gzfile(path, "w")
  utils::write.table(resultText(r), con, sep = "\t", quote = FALSE, row.names = FALSE, na = "NA")
  close(con)
  invisible(path)
}

# Median chi-squared (1 df) of the p-values over 0.4549, the median of that
# distribution; from -log10 p, so that p-values below the smallest double count.
lambdaGC <- function(neglog10) {
  x <- neglog10[!is.na(neglog10)]
  stats::median(stats::qchisq(-x * log(10), 1, lower.tail = FALSE, log.p = TRUE)) / 0.4549
}

# Chromosome names in numeric order: 1-22, then X, Y, MT, then others as text.
chromosomeOrder <- function(chr) {
  u <- unique(chr)
  named <- c(as.character(1:22), "X", "Y", "MT")
  u[order(match(sub("^chr", "", u), named, nomatch = 26L), suppressWarnings(as.numeric(u)), u)]
}

manhattanPanel <- function(r, title) {
  r <- r[!is.na(r$neg_log_10_p_value) & !is.na(r$chromosome), ]
  levels <- chromosomeOrder(r$chromosome)
  chr <- match(r$chromosome, levels)
  span <- tapply(r$base_pair_location, factor(chr, seq_along(levels)), max)
  span[is.na(span)] <- 0
  offsets <- c(0, cumsum(as.numeric(span)))[chr]
  x <- r$base_pair_location + offsets
  y <- r$neg_log_10_p_value
  graphics::plot(x, y, col = c("#1f4e79", "#e07b39")[chr %% 2 + 1], pch = 20, cex = 0.5, xaxt = "n", xlab = "chromosome",
                 ylab = expression(-log[10](italic(p))), main = title, ylim = c(0, max(8, y) * 1.05), las = 1)
  centres <- tapply(x, chr, function(v) (min(v) + max(v)) / 2)
  graphics::axis(1, at = centres, labels = sub("^chr", "", levels[as.integer(names(centres))]))
  graphics::abline(h = -log10(5e-8), lty = 2, col = "#b22222")
  graphics::abline(h = -log10(1e-5), lty = 3, col = "grey40")
}

qqPanel <- function(r, title) {
  y <- sort(r$neg_log_10_p_value[!is.na(r$neg_log_10_p_value)], decreasing = TRUE)
  m <- length(y)
  x <- -log10((seq_len(m) - 0.5) / m)
  # The band at 300 ranks spread evenly in log scale: smooth, and quick.
  k <- unique(round(exp(seq(0, log(m), length.out = 300))))
  upper <- -log10(stats::qbeta(0.025, k, m - k + 1))
  lower <- -log10(stats::qbeta(0.975, k, m - k + 1))
  graphics::plot(x, y, type = "n", xlab = expression(expected ~ -log[10](italic(p))),
                 ylab = expression(observed ~ -log[10](italic(p))), main = title, las = 1,
                 ylim = c(0, max(y, upper)))
  graphics::polygon(c(x[k], rev(x[k])), c(upper, rev(lower)), col = "grey85", border = NA)
  graphics::abline(0, 1, col = "grey40")
  graphics::points(x, y, pch = 20, cex = 0.5, col = "#1f4e79")
  graphics::legend("topleft", bty = "n", legend = sprintf("lambda GC = %.3f", lambdaGC(y)))
}

# One panel per file kind, 200 dpi, fonts sized for a printed page.
drawPlots <- function(r, out) {
  kinds <- kindOfFile(r$file)
  order <- unique(kinds)
  draw <- function(path, width, panel) {
    grDevices::png(path, width = width, height = 3 * length(order), units = "in", res = 200, pointsize = 11)
    graphics::par(mfrow = c(length(order), 1), mar = c(4, 4.5, 2, 1))
    for (k in order) panel(r[kinds == k, ], k)
    invisible(grDevices::dev.off())
  }
  draw(file.path(out, "manhattan.png"), 10, function(x, k) manhattanPanel(x, sprintf("%s: %d variants", k, nrow(x))))
  draw(file.path(out, "qq.png"), 4.5, function(x, k) qqPanel(x, k))
}

report <- function(r, out, demo = NULL) {
  samples <- attr(r, "samples")
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  writeResults(r, file.path(out, "results.tsv.gz"))
  kinds <- kindOfFile(r$file)
  for (k in unique(kinds)) {
    x <- r[kinds == k, ]
    top <- utils::head(x[order(-x$neg_log_10_p_value), ], 10)
    cat(sprintf("\ntop hits, %s:\n", k))
    print(data.frame(variant_id = top$variant_id, chromosome = top$chromosome, base_pair_location = top$base_pair_location,
                     effect_allele = top$effect_allele, other_allele = top$other_allele,
                     frequency = sprintf("%.4f", top$effect_allele_frequency), beta = sprintf("%.4f", top$beta),
                     standard_error = sprintf("%.4f", top$standard_error),
                     p_value = ifelse(top$p_value > 0, sprintf("%.3g", top$p_value), sprintf("1e-%.1f", top$neg_log_10_p_value)),
                     n = top$n), row.names = FALSE)
  }
  cat("\n")
  for (k in unique(kinds)) {
    x <- r[kinds == k, ]
    cat(sprintf("%-5s lambda GC %.3f; %d variants, %d without an estimate%s\n", k, lambdaGC(x$neg_log_10_p_value), nrow(x),
                sum(!is.na(x$reason)),
                if (any(!is.na(x$reason))) sprintf(" (%s)", paste(names(table(x$reason)), table(x$reason), sep = ": ", collapse = "; ")) else ""))
  }
  t <- attr(r, "timing")
  shards <- attr(r, "shards")
  cat(sprintf("%.0f variants per second (%d variants of %s samples, %.2f s%s); loading alone %.0f per second\n",
              nrow(r) / t[["seconds"]], nrow(r), paste(unique(samples), collapse = "/"), t[["seconds"]],
              if (is.null(shards)) "" else sprintf(", %d shards, per core", shards), nrow(r) / t[["loading"]]))
  drawPlots(r, out)
  cat(sprintf("results: %s; plots: %s, %s\n", file.path(out, "results.tsv.gz"), file.path(out, "manhattan.png"),
              file.path(out, "qq.png")))
  if (is.null(demo)) TRUE else demoChecks(r, demo)
}

# The demo's checks: each causal variant's block holds a genome-wide hit and
# every such hit lies in a block; the kinds agree where they hold the same
# calls; lm agrees with the scan on sampled variants of each kind.
demoChecks <- function(r, cohort) {
  kinds <- kindOfFile(r$file)
  info <- cohort$info
  # Linkage reaches past a causal block (its next variants copy it often), so
  # a hit counts when it lies within 50 rows of a causal variant.
  block <- function(rows) vapply(rows, function(v) any(abs(v - cohort$causal$row) <= 50), TRUE)
  peaks <- all(vapply(unique(kinds), function(k) {
    x <- r[kinds == k, ]
    hit <- !is.na(x$p_value) & x$neg_log_10_p_value > -log10(5e-8)
    all(block(x$row[hit])) && all(vapply(cohort$causal$row, function(c) any(hit & abs(x$row - c) <= 10), TRUE))
  }, TRUE))
  same <- info$row[!info$fractional & !info$missing]
  pg <- r[kinds == "pgen", ]
  agree <- vapply(setdiff(unique(kinds), "pgen"), function(k) {
    x <- r[kinds == k, ]
    max(abs(x$beta[match(same, x$row)] - pg$beta[match(same, pg$row)]), na.rm = TRUE)
  }, 0)
  rows <- sort(unique(c(0L, cohort$causal$row, head(info$row[info$missing == 1], 3), head(info$row[info$fractional == 1], 3),
                        cohort$variants - 1L)))
  lmDiff <- max(vapply(unique(r$file), function(f) lmCheck(r[r$file == f, ], file.path(cohort$dir, f), cohort, rows), 0))
  cat(sprintf("every causal block holds a genome-wide hit, and every hit lies within 50 variants of a causal one: %s\n", if (peaks) "yes" else "NO"))
  cat(sprintf("largest effect difference from pgen on identical variants: %s\n",
              paste(names(agree), sprintf("%.2g", agree), collapse = ", ")))
  cat(sprintf("largest relative difference from lm(trait ~ sex + age + g) on %d variants of each kind: %.2g\n",
              length(rows), lmDiff))
  peaks && all(agree <= 1e-6) && lmDiff <= 1e-8
}

# The scan's rows against lm on the same samples, read from the demo's own files.
lmCheck <- function(x, path, cohort, rows) {
  ph <- utils::read.table(file.path(cohort$dir, "phenotype.txt"), header = TRUE, na.strings = c("NA", "-9"))
  cv <- utils::read.table(file.path(cohort$dir, "covariates.txt"), header = FALSE, skip = 1,
                          col.names = c("FID", "IID", "sex", "age"), na.strings = "NA")
  ids <- sprintf("s%d", seq_len(cohort$samples))
  d <- data.frame(IID = ids)
  d$trait <- ph$trait[match(ids, ph$IID)]
  d$sex <- cv$sex[match(ids, cv$IID)]
  d$age <- cv$age[match(ids, cv$IID)]
  kind <- tarvex:::scanKindOf(path)
  src <- Corvane::dataSource(kind$provider, Corvane::loadOptions(path), cohort$samples)
  on.exit(Corvane::closeSource(src))
  G <- Corvane::loadRows(src, rows)$values
  max(vapply(seq_along(rows), function(j) {
    d$g <- G[, j]
    s <- summary(stats::lm(trait ~ sex + age + g, data = d))$coefficients
    mine <- x[match(rows[j], x$row), ]
    max(abs(c(mine$beta, mine$standard_error, mine$p_value) - s["g", c(1, 2, 4)]) / abs(s["g", c(1, 2, 4)]))
  }, 0))
}
