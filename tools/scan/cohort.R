# The demo's example cohort: genotype files written by the project's
# generator, and a phenotype and covariate file written here in the forms
# association tools read, so that the demo scans them exactly as a study's
# own files are scanned.

# The demo cohort's files in OUT, scanned in this order.
demoGeno <- function(out) file.path(out, c("cohort.pgen", "cohort.bed", "cohort.bgen", "cohort.bcf"))

# Writes out/cohort.bcf (indexed) from the generator's cohort.vcf, the
# PGEN's values as text: ALT is the .bim's A1 and DS each sample's dosage of
# it (the allele the PGEN counts, so every kind counts the same one), "."
# where the call is missing. bcftools converts and indexes it, so that the
# BCF is htslib's own. (`samples` is the cohort's sample count, kept for the
# callers.)
writeCohortBcf <- function(out, samples) {
  text <- file.path(out, "cohort.vcf")  # written by the cohort generator
  if (!file.exists(text)) stop("the cohort generator wrote no ", text, call. = FALSE)
  bcf <- file.path(out, "cohort.bcf")
  if (system2("bcftools", c("view", "-Ob", "-o", shQuote(bcf), shQuote(text))) != 0 ||
      system2("bcftools", c("index", "-f", shQuote(bcf))) != 0) {
    stop("bcftools could not write ", bcf, ": is bcftools installed (tools/install-deps.sh scan)?", call. = FALSE)
  }
  unlink(text)
  bcf
}

# Writes the cohort (samples x variants) into out: the generator's files,
# then phenotype.txt (FID IID trait disease: samples shuffled, one in twenty
# left out, ten samples no genotype file has, some values NA or -9; disease
# coded 1/2 as PLINK codes controls and cases) and covariates.txt (#FID IID
# sex age: sex as text F/M, age with a few NA). Both phenotypes depend on
# the causal variants, on sex and on age. cohort.txt records the size.
prepareCohort <- function(out, generator, samples, variants) {
  dir.create(out, showWarnings = FALSE, recursive = TRUE)
  cat(sprintf("writing an example cohort of %d samples and %d variants to %s\n", samples, variants, out))
  status <- system2(generator, c(shQuote(out), samples, variants))
  if (status != 0) stop("the cohort generator failed", call. = FALSE)
  writeCohortBcf(out, samples)
  causal <- utils::read.delim(file.path(out, "causal.tsv"))
  set.seed(20261221)
  src <- Corvane::dataSource("pgen", Corvane::loadOptions(file.path(out, "cohort.pgen")), samples)
  g <- Corvane::loadRows(src, causal$row)$values
  Corvane::closeSource(src)
  g[is.na(g)] <- 0
  male <- stats::rbinom(samples, 1, 0.5)
  age <- round(stats::rnorm(samples, 55, 8), 1)
  signal <- as.vector(g %*% causal$effect)
  trait <- signal + 0.4 * male + 0.03 * (age - 55) + stats::rnorm(samples)
  odds <- -0.5 + 3 * (signal - mean(signal)) + 0.3 * male + 0.02 * (age - 55)
  disease <- 1 + stats::rbinom(samples, 1, stats::plogis(odds))
  iid <- sprintf("s%d", seq_len(samples))
  fid <- sprintf("f%d", seq_len(samples))
  num <- function(x) sprintf("%.17g", x)
  traitText <- num(trait)
  traitText[seq(7, samples, by = 97)] <- "NA"
  traitText[seq(11, samples, by = 89)] <- "-9"
  diseaseText <- as.character(disease)
  diseaseText[seq(5, samples, by = 101)] <- "-9"
  kept <- sample(setdiff(seq_len(samples), seq(3, samples, by = 20)))
  extra <- sprintf("x%d", 1:10)
  pheno <- c("FID IID trait disease",
             paste(c(fid[kept], extra), c(iid[kept], extra),
                   c(traitText[kept], num(stats::rnorm(10))), c(diseaseText[kept], rep("1", 10))))
  writeLines(pheno, file.path(out, "phenotype.txt"))
  ageText <- num(age)
  ageText[seq(13, samples, by = 151)] <- "NA"
  order <- sample(samples)
  writeLines(c("#FID\tIID\tsex\tage", paste(fid[order], iid[order], c("F", "M")[male[order] + 1], ageText[order], sep = "\t")),
             file.path(out, "covariates.txt"))
  writeLines(sprintf("samples %d variants %d", samples, variants), file.path(out, "cohort.txt"))
  invisible(readCohort(out))
}

# The cohort in out: its size, variant table and causal variants; NULL when
# out holds none.
readCohort <- function(out) {
  need <- file.path(out, c("cohort.txt", "variants.tsv", "causal.tsv", "phenotype.txt", "covariates.txt",
                           "cohort.pgen", "cohort.bed", "cohort.bgen", "cohort.bcf"))
  if (!all(file.exists(need))) return(NULL)
  size <- as.integer(strsplit(readLines(need[1], n = 1), " ")[[1]][c(2, 4)])
  list(dir = out, samples = size[1], variants = size[2],
       info = utils::read.delim(need[2], colClasses = c(chr = "character")), causal = utils::read.delim(need[3]))
}
