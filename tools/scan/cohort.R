# The example cohort and its phenotype: written once, read by every part of a
# scan (the full scan, each shard, the merge), so that all of them regress the
# same phenotype on the same files.

# The three file kinds of the cohort: label, provider, file name.
cohortKinds <- data.frame(label = c("pgen", "bed", "bgen"), provider = c("pgen", "pgen", "bgen"),
                          file = c("cohort.pgen", "cohort.bed", "cohort.bgen"), stringsAsFactors = FALSE)

# Writes the cohort with the project's generator into outdir, simulates the
# phenotype (causal effects on the PGEN dosages plus unit noise) and writes it
# to phenotype.tsv with every digit, so that a later reader gets the same bits.
prepareCohort <- function(outdir, generator, samples, variants) {
  dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
  cat(sprintf("writing an example cohort of %d samples and %d variants to %s\n", samples, variants, outdir))
  status <- system2(generator, c(shQuote(outdir), samples, variants))
  if (status != 0) stop("the cohort generator failed")
  causal <- read.delim(file.path(outdir, "causal.tsv"), stringsAsFactors = FALSE)
  set.seed(20261220)
  truth <- Corvane::dataSource("pgen", Corvane::loadOptions(file.path(outdir, "cohort.pgen")), samples)
  g <- Corvane::loadRows(truth, causal$row)$values
  Corvane::closeSource(truth)
  g[is.na(g)] <- 0
  y <- as.vector(g %*% causal$effect) + rnorm(samples)
  writeLines(c("y", sprintf("%.17g", y)), file.path(outdir, "phenotype.tsv"))
  invisible(readCohort(outdir))
}

# The cohort written by prepareCohort: variant table, causal variants, phenotype.
readCohort <- function(outdir) {
  need <- file.path(outdir, c("variants.tsv", "causal.tsv", "phenotype.tsv", cohortKinds$file))
  absent <- need[!file.exists(need)]
  if (length(absent) > 0) {
    stop(sprintf("no cohort in %s (%s missing): write one with bash tools/scan.sh --cohort", outdir,
                 paste(basename(absent), collapse = ", ")), call. = FALSE)
  }
  info <- read.delim(need[1], stringsAsFactors = FALSE, colClasses = c(chr = "character"))
  causal <- read.delim(need[2], stringsAsFactors = FALSE)
  y <- read.delim(need[3])$y
  list(dir = outdir, info = info, causal = causal, y = y, samples = length(y), variants = nrow(info))
}
