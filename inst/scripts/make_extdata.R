# Writes the example files of inst/extdata with the project's own writers
# (compiled into tarvex): one small cohort of 20 samples and 12 variants on
# two chromosomes, stored three ways, as a PGEN file with dosages
# (example.pgen, .pvar, .psam), as a PLINK 1 .bed (example.bed, .bim, .fam)
# and as a BGEN file with its index (example.bgen, example.bgen.bgi), and a
# phenotype for the samples (example_phenotype.tsv).
#
# Usage, from the top of the source tree, with tarvex installed:
#   Rscript inst/scripts/make_extdata.R [output folder, default inst/extdata]
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[[1]] else file.path("inst", "extdata")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
stem <- function(ext) file.path(out, paste0("example", ext))

set.seed(20261221)
n <- 20
ids <- sprintf("s%02d", seq_len(n))
chr <- rep(c("1", "2"), each = 6)
pos <- c(seq(10100, 60100, by = 10000), seq(5200, 55200, by = 10000))
snp <- paste0("rs", 1001:1012)
ref <- rep(c("A", "C", "G", "T"), 3)
alt <- rep(c("G", "T", "A", "C"), 3)
freq <- c(0.1, 0.2, 0.3, 0.4, 0.5, 0.25, 0.15, 0.35, 0.45, 0.3, 0.2, 0.4)
# Copies of ALT; a few missing calls on variants 3 and 9.
geno <- vapply(freq, function(f) rbinom(n, 2, f), numeric(n))
geno[c(4, 11), 3] <- NA
geno[7, 9] <- NA
# Variants 5 and 10 are imputed: dosages between the calls, in 1/16384 units.
imputed <- c(5, 10)
dosage <- matrix(NA_real_, n, ncol(geno))
for (v in imputed) dosage[, v] <- round(pmin(2, pmax(0, geno[, v] + runif(n, -0.4, 0.4))) * 16384) / 16384

callText <- function(g) paste(ifelse(is.na(g), ".", g), collapse = "")

# PGEN: variable-width records, dosage lists on the imputed variants.
pgenLines <- c("mode 10", "layout 4", paste("samples", n), vapply(seq_along(snp), function(v) {
  if (v %in% imputed) {
    paste("variant auto 2", callText(round(dosage[, v])), paste(dosage[, v] * 16384, collapse = " "))
  } else {
    paste("variant auto none", callText(geno[, v]))
  }
}, ""))
tarvex:::writePgenText(stem(".pgen"), pgenLines)
writeLines(c("#CHROM\tPOS\tID\tREF\tALT", paste(chr, pos, snp, ref, alt, sep = "\t")), stem(".pvar"))
writeLines(c("#FID\tIID\tSEX", paste(ids, ids, rep(1:2, length.out = n), sep = "\t")), stem(".psam"))

# PLINK 1 .bed: hard calls only (the imputed variants rounded), counting A1 = ALT.
hard <- geno
for (v in imputed) hard[, v] <- round(dosage[, v])
tarvex:::writePgenText(stem(".bed"), c("mode bed", paste("samples", n),
                                       vapply(seq_along(snp), function(v) paste("variant auto none", callText(hard[, v])), "")))
writeLines(paste(chr, snp, 0, pos, alt, ref, sep = "\t"), stem(".bim"))
writeLines(paste(ids, ids, 0, 0, rep(1:2, length.out = n), -9, sep = " "), stem(".fam"))

# BGEN layout 2, 16 bits, zlib: the first allele is ALT, so that the expected
# dosage counts the same allele. An imputed sample's probabilities put its
# dosage d between two calls.
probs <- function(d) {
  if (is.na(d)) return(".")
  lo <- floor(d)
  p <- c(0, 0, 0)
  p[3 - lo] <- 1 - (d - lo)
  if (lo < 2) p[2 - lo] <- d - lo
  paste(format(p, digits = 17), collapse = " ")
}
bgenLines <- c("layout 2", "compression zlib", "bits 16", paste("samples", n), paste(c("sample_names", ids), collapse = " "),
               vapply(seq_along(snp), function(v) {
                 d <- if (v %in% imputed) dosage[, v] else geno[, v]
                 paste(c("variant", snp[v], snp[v], chr[v], pos[v], alt[v], ref[v], ":", vapply(d, probs, "")),
                       collapse = " ")
               }, ""))
unlink(stem(".bgen.bgi"))
tarvex:::writeBgenText(stem(".bgen"), bgenLines)

# A phenotype with an effect of variant rs1004.
effect <- ifelse(is.na(geno[, 4]), 0, geno[, 4])
y <- round(0.8 * effect + rnorm(n), 4)
utils::write.table(data.frame(IID = ids, y = y), file.path(out, "example_phenotype.tsv"), sep = "\t",
                   quote = FALSE, row.names = FALSE)
