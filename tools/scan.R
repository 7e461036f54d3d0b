# A genome-wide scan the way the module's users run one: an example cohort is
# written by the project's writers, a phenotype is simulated from a handful of
# causal variants, and for each file kind every variant is loaded through the
# host and the phenotype is regressed on it.
#
# Usage: Rscript tools/scan.R <cohort generator> <output directory>
suppressPackageStartupMessages(library(tarvex))

args <- commandArgs(trailingOnly = TRUE)
generator <- args[1]
outdir <- if (length(args) >= 2) args[2] else "demo-out"
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
samples <- 5000L
variantCount <- 20000L

cat(sprintf("writing an example cohort of %d samples and %d variants to %s\n", samples, variantCount, outdir))
status <- system2(generator, c(shQuote(outdir), samples, variantCount))
if (status != 0) stop("the cohort generator failed")
info <- read.delim(file.path(outdir, "variants.tsv"), stringsAsFactors = FALSE,
                   colClasses = c(chr = "character"))
causal <- read.delim(file.path(outdir, "causal.tsv"), stringsAsFactors = FALSE)

# The phenotype: causal effects on the alternate-allele dosages from the PGEN
# file, plus unit noise.
set.seed(20261220)
pgenPath <- file.path(outdir, "cohort.pgen")
truthSource <- Corvane::dataSource("pgen", Corvane::loadOptions(pgenPath), samples)
g <- Corvane::loadRows(truthSource, causal$row)$values
g[is.na(g)] <- 0
y <- as.vector(g %*% causal$effect) + rnorm(samples)
Corvane::closeSource(truthSource)

progress <- function(kind, done, total) {
  width <- 40
  filled <- round(width * done / total)
  cat(sprintf("\r%-5s [%s%s] %3d%%", kind, strrep("=", filled), strrep(" ", width - filled),
              round(100 * done / total)), file = stderr())
  if (done == total) cat("\n", file = stderr())
}

# Least-squares fit of y on each column of G, over the samples the column has.
fitColumns <- function(G, y) {
  M <- !is.na(G)
  G[!M] <- 0
  n <- colSums(M)
  sx <- colSums(G)
  sxx <- colSums(G * G)
  sy <- as.vector(crossprod(M, y))
  syy <- as.vector(crossprod(M, y * y))
  sxy <- as.vector(crossprod(G, y))
  vx <- sxx - sx * sx / n
  beta <- (sxy - sx * sy / n) / vx
  rss <- (syy - sy * sy / n) - beta * (sxy - sx * sy / n)
  se <- sqrt(rss / (n - 2) / vx)
  p <- 2 * pt(-abs(beta / se), df = n - 2)
  data.frame(effect = beta, se = se, p = p, n = n)
}

scan <- function(label, kind, path, options) {
  src <- Corvane::dataSource(kind, options, samples, sourceName = kind)
  chunk <- 500L
  fits <- vector("list", ceiling(variantCount / chunk))
  maf <- character(variantCount)
  snp <- character(variantCount)
  started <- proc.time()[["elapsed"]]
  for (k in seq_along(fits)) {
    rows <- ((k - 1L) * chunk):min(k * chunk - 1L, variantCount - 1L)
    r <- Corvane::loadRows(src, rows)
    fits[[k]] <- fitColumns(r$values, y)
    maf[rows + 1L] <- r$checkpoint[, "MAF"]
    if (kind == "bgen") snp[rows + 1L] <- r$checkpoint[, "SNP"]
    progress(label, max(rows) + 1L, variantCount)
  }
  elapsed <- proc.time()[["elapsed"]] - started
  out <- do.call(rbind, fits)
  out$maf <- as.numeric(maf)
  out$row <- seq_len(variantCount) - 1L
  if (kind == "bgen") out$snp <- snp else out$snp <- info$snp
  list(fit = out, seconds = elapsed, opens = Corvane::openCount(src))
}

results <- list(
  pgen = scan("pgen", "pgen", pgenPath, Corvane::loadOptions(pgenPath)),
  bed = scan("bed", "pgen", file.path(outdir, "cohort.bed"), Corvane::loadOptions(file.path(outdir, "cohort.bed"))),
  bgen = scan("bgen", "bgen", file.path(outdir, "cohort.bgen"), Corvane::loadOptions(file.path(outdir, "cohort.bgen"))))

for (kind in names(results)) {
  f <- results[[kind]]$fit
  top <- head(f[order(f$p), ], 10)
  top$chr <- info$chr[top$row + 1L]
  top$bp <- info$bp[top$row + 1L]
  cat(sprintf("\ntop hits, %s:\n", kind))
  print(data.frame(SNP = top$snp, CHR = top$chr, BP = top$bp, MAF = sprintf("%.4f", top$maf),
                   effect = sprintf("%.4f", top$effect), se = sprintf("%.4f", top$se),
                   p = sprintf("%.3g", top$p)), row.names = FALSE)
}

cat("\n")
for (kind in names(results)) {
  cat(sprintf("%-5s %8.0f variants per second (%d variants, %.2f s, %d opening)\n", kind,
              variantCount / results[[kind]]$seconds, variantCount, results[[kind]]$seconds,
              results[[kind]]$opens))
}

# The three kinds hold the same genotypes except where the PGEN file adds
# fractional dosages and where missing calls exist (BGEN has none).
same <- info$row[!info$fractional & !info$missing] + 1L
causalFound <- all(vapply(results, function(r) {
  all(causal$row %in% head(r$fit$row[order(r$fit$p)], nrow(causal)))
}, TRUE))
agree <- vapply(results[-1], function(r) {
  max(abs(r$fit$effect[same] - results$pgen$fit$effect[same]))
}, 0)
cat(sprintf("causal variants at the top for every kind: %s\n", if (causalFound) "yes" else "NO"))
cat(sprintf("largest effect difference from pgen on identical variants: bed %.2g, bgen %.2g\n",
            agree[["bed"]], agree[["bgen"]]))

png(file.path(outdir, "manhattan.png"), width = 1400, height = 600)
f <- results$pgen$fit
chr <- info$chr
chrNum <- as.integer(factor(chr, levels = unique(chr)))
offsets <- c(0, cumsum(tapply(info$bp, chrNum, max)))[chrNum]
x <- info$bp + offsets
plot(x, -log10(f$p), col = c("steelblue4", "darkorange3")[chrNum %% 2 + 1], pch = 20, cex = 0.6,
     xaxt = "n", xlab = "chromosome", ylab = expression(-log[10](p)),
     main = sprintf("Genome-wide scan of %d variants, %d samples (pgen)", variantCount, samples))
axis(1, at = tapply(x, chrNum, mean), labels = unique(chr))
abline(h = -log10(5e-8), lty = 2, col = "grey40")
invisible(dev.off())
cat(sprintf("Manhattan plot written to %s\n", file.path(outdir, "manhattan.png")))
if (!causalFound || any(agree > 1e-6)) quit(status = 1)
