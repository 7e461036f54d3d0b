# The scan beside bigstatsr's per-variant regressions: one .bed (the peers'
# cohort), one phenotype and the same covariates (sex, age), fitted by
# tarvex::scan_variants and by big_univLinReg / big_univLogReg on the
# .bed converted by snp_readBed (missing calls imputed by their mean, as
# bigstatsr needs), every variant, in this one R process
# (bench/peers.sh pins it to one core; ncores = 1 for bigstatsr). Each figure
# is the CPU time of one run, in seconds on that one core. Checks that the
# estimates and standard errors agree on the variants without missing calls
# and prints one table with the goals:
# the scan at least 2x as fast as bigstatsr with its conversion, and at
# least as fast without it.
#
#   Rscript bench/peers/scan_peers.R COHORT_DIR WORK_DIR
# COHORT_DIR holds cohort.bed/.bim/.fam from tarvex-make-cohort; WORK_DIR
# receives the phenotype and covariate files, bigstatsr's backing files and
# scan-table.md. Exits non-zero when a value disagrees.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "..", "bench_support.R"))
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2) stop("usage: Rscript bench/peers/scan_peers.R COHORT_DIR WORK_DIR")
folders <- bench_peer_folders(args[[1]], args[[2]])
cohort <- folders$cohort
work <- folders$work
suppressPackageStartupMessages({
  library(tarvex)
  library(bigstatsr)
  library(bigsnpr)
})
cpu <- function(f) {
  gc()
  s <- system.time(value <- f())
  list(value = value, seconds = s[["user.self"]] + s[["sys.self"]])
}

bed <- file.path(cohort, "cohort.bed")
fam <- utils::read.table(file.path(cohort, "cohort.fam"), colClasses = "character")
n <- nrow(fam)
set.seed(8)
sex <- stats::rbinom(n, 1, 0.5)
age <- round(stats::rnorm(n, 55, 8), 1)
y <- 0.3 * sex + 0.02 * age + stats::rnorm(n)
case <- stats::rbinom(n, 1, stats::plogis(-0.5 + 0.3 * sex + 0.01 * (age - 55)))
pheno <- file.path(work, "scan-pheno.txt")
covar <- file.path(work, "scan-covar.txt")
writeLines(c("FID IID y case", paste(fam$V1, fam$V2, sprintf("%.17g", y), case)), pheno)
writeLines(c("FID IID sex age", paste(fam$V1, fam$V2, sex, age)), covar)

say("bigstatsr: converting %s with snp_readBed", bed)
backing <- file.path(work, "scan-bigstatsr")
unlink(paste0(backing, c(".bk", ".rds")))
conversion <- cpu(function() snp_readBed(bed, backingfile = backing))
# bigstatsr's regressions take no missing value (big_univLogReg refuses them),
# so its users impute first: the mean, as snp_fastImputeSimple does. Its time
# counts with the conversion; the values are compared on the variants without
# a missing call, where imputing changes nothing.
imputation <- cpu(function() snp_fastImputeSimple(snp_attach(conversion$value)$genotypes, method = "mean2", ncores = 1))
G <- imputation$value
C <- cbind(sex, age)

rows <- list()
ok <- TRUE
for (model in c("linear", "logistic")) {
  say("%s: tarvex", model)
  ours <- cpu(function() scan_variants(bed, pheno, covar, pheno_name = if (model == "linear") "y" else "case",
                                       model = model, quiet = TRUE))
  say("%s: bigstatsr", model)
  theirs <- cpu(function() {
    if (model == "linear") big_univLinReg(G, y, covar.train = C, ncores = 1)
    else big_univLogReg(G, case, covar.train = C, ncores = 1)
  })
  complete <- ours$value$n == n
  rel <- function(a, b) max(abs(a - b) / abs(b))
  beta <- rel(theirs$value$estim[complete], ours$value$beta[complete])
  se <- rel(theirs$value$std.err[complete], ours$value$standard_error[complete])
  tolerance <- if (model == "linear") 1e-8 else 1e-4
  agree <- beta < tolerance && se < tolerance
  ok <- ok && agree
  with <- (theirs$seconds + conversion$seconds + imputation$seconds) / ours$seconds
  without <- theirs$seconds / ours$seconds
  rows[[model]] <- data.frame(
    model = model, variants = nrow(ours$value), compared = sum(complete),
    `largest relative difference (beta, se)` = sprintf("%.1e, %.1e", beta, se),
    `tarvex s` = sprintf("%.2f", ours$seconds), `bigstatsr s` = sprintf("%.2f", theirs$seconds),
    `conversion s` = sprintf("%.2f", conversion$seconds), `imputation s` = sprintf("%.2f", imputation$seconds),
    `x tarvex with conversion and imputation (goal 2)` = sprintf("%.2f %s", with, if (with >= 2) "yes" else "NO"),
    `x tarvex without (goal 1)` = sprintf("%.2f %s", without, if (without >= 1) "yes" else "NO"),
    check.names = FALSE)
}
table <- do.call(rbind, rows)
cat(sprintf("\nscan beside bigstatsr %s (bigsnpr %s): %d samples, covariates sex and age, one core, CPU seconds\n",
            packageVersion("bigstatsr"), packageVersion("bigsnpr"), n))
print(table, row.names = FALSE)
md <- c(paste0("| ", paste(names(table), collapse = " | "), " |"), paste0("|", strrep("---|", ncol(table))),
        apply(table, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
writeLines(md, file.path(work, "scan-table.md"))
if (!ok) {
  say("scan_peers: the scan and bigstatsr disagree (table above)")
  quit(status = 1)
}
