# Tests of the scan on files written for them: scan_variants against lm and
# glm on phenotype and covariate files of every form association tools
# write, its refusals, the command line (whole, shards, merge, cores) and its
# refusals, and the merge's checks of each shard.
#
# Run by tools/slurm/ci-test.sh (TARVEX_TOP: the repository; TARVEX_TOOLS:
# the C++ build holding tarvex-make-cohort).
suppressPackageStartupMessages(library(tarvex))
library(testthat)

top <- Sys.getenv("TARVEX_TOP")
tools <- Sys.getenv("TARVEX_TOOLS")
stopifnot(nzchar(top), nzchar(tools))
for (part in c("options.R", "cohort.R", "plan.R", "shard.R", "report.R")) source(file.path(top, "tools", "scan", part))
generator <- file.path(tools, "tarvex-make-cohort")

work <- tempfile("scan-test-")
dir.create(work)
geno <- file.path(work, "geno")
dir.create(geno)
stopifnot(system2(generator, c(shQuote(geno), 400, 700)) == 0)
# The VCF kinds hold the PGEN's dosages as DS (tools/scan/cohort.R), as a
# BCF and, converted from it by bcftools, a bgzipped text VCF.
bcf <- writeCohortBcf(geno, 400)
vcfGz <- file.path(geno, "cohort.vcf.gz")
stopifnot(system2("bcftools", c("view", "-Oz", "-o", shQuote(vcfGz), shQuote(bcf))) == 0)
files <- c(file.path(geno, c("cohort.pgen", "cohort.bed", "cohort.bgen")), bcf, vcfGz)
info <- read.delim(file.path(geno, "variants.tsv"))
causal <- read.delim(file.path(geno, "causal.tsv"))

# The truth, loaded with every sample in file order, for lm and glm.
loadAll <- function(path, rows) {
  kind <- tarvex:::scanKindOf(path)
  src <- Corvane::dataSource(kind$provider, Corvane::loadOptions(path), 400)
  on.exit(Corvane::closeSource(src))
  Corvane::loadRows(src, rows)$values
}
set.seed(25)
ids <- sprintf("s%d", 1:400)
g <- loadAll(files[1], causal$row)
sex <- sample(c("F", "M"), 400, TRUE)
site <- sample(c("leeds", "oslo", "york"), 400, TRUE)
age <- round(rnorm(400, 50, 9), 1)
y <- as.vector(g %*% causal$effect) * 2 + 0.5 * (sex == "M") + 0.03 * age + rnorm(400)
case <- rbinom(400, 1, plogis(-0.3 + as.vector(g %*% causal$effect) * 3 + 0.4 * (sex == "M")))

# Samples shuffled, 30 left out, 5 extra ones no genotype file has; NA and
# -9 among the values; the binary phenotype coded 1/2 as PLINK codes it.
kept <- sample(setdiff(1:400, seq(4, 400, by = 13)))
yText <- sprintf("%.17g", y)
yText[c(5, 50, 77)] <- "NA"
yText[c(9, 120)] <- "-9"
caseText <- as.character(case + 1)
caseText[c(6, 200)] <- "-9"
extra <- sprintf("extra%d", 1:5)
phenoRows <- data.frame(FID = c(sprintf("fam%d", kept), extra), IID = c(ids[kept], extra),
                        y = c(yText[kept], rep("1.5", 5)), case = c(caseText[kept], rep("2", 5)))
covarRows <- data.frame(FID = sprintf("fam%d", 400:1), IID = ids[400:1], sex = sex[400:1], site = site[400:1],
                        age = ifelse(seq_len(400) %in% c(3, 33), "NA", sprintf("%.1f", age))[400:1])
writeTable <- function(path, rows, header = names(rows), sep = " ") {
  writeLines(c(paste(header, collapse = sep), do.call(paste, c(rows, sep = sep))), path)
  path
}
pheno <- writeTable(file.path(work, "pheno.txt"), phenoRows)
covar <- writeTable(file.path(work, "covar.txt"), covarRows, c("#FID", "IID", "sex", "site", "age"), "\t")

# The same data as lm and glm see it: every sample of the genotype files,
# NA where a file has no value.
truth <- data.frame(IID = ids)
truth$y <- suppressWarnings(as.numeric(phenoRows$y[match(ids, phenoRows$IID)]))
truth$y[truth$y %in% -9] <- NA
truth$case <- suppressWarnings(as.numeric(phenoRows$case[match(ids, phenoRows$IID)])) - 1
truth$case[truth$case %in% -10] <- NA
truth$sex <- covarRows$sex[match(ids, covarRows$IID)]
truth$site <- covarRows$site[match(ids, covarRows$IID)]
truth$age <- suppressWarnings(as.numeric(covarRows$age[match(ids, covarRows$IID)]))

# Rows to compare: causal, with missing calls, with dosages, both ends.
checkRows <- sort(unique(c(0L, causal$row, head(info$row[info$missing == 1], 4), head(info$row[info$fractional == 1], 4), 699L)))

relative <- function(a, b) max(abs(a - b) / abs(b))

compareWithReference <- function(r, path, formula, fit) {
  G <- loadAll(path, checkRows)
  mine <- r[r$file == basename(path), ]
  worst <- 0
  for (j in seq_along(checkRows)) {
    d <- truth
    d$g <- G[, j]
    s <- summary(fit(formula, d))$coefficients
    m <- mine[mine$row == checkRows[j], ]
    expect_equal(m$n, sum(complete.cases(d[, all.vars(formula)])), info = sprintf("%s row %d", path, checkRows[j]))
    worst <- max(worst, relative(c(m$beta, m$standard_error, m$p_value), s["g", c(1, 2, 4)]))
  }
  worst
}

whole <- scan_variants(files, pheno, covar, pheno_name = "y", covar_name = c("sex", "site", "age"), quiet = TRUE)

test_that("linear: every file kind agrees with lm over the samples with a value, to 1e-8", {
  expect_identical(attr(whole, "model"), "linear")
  expect_equal(nrow(whole), length(files) * 700)
  for (path in files) {
    worst <- compareWithReference(whole, path, y ~ sex + site + age + g, lm)
    expect_lt(worst, 1e-8, label = sprintf("largest relative difference from lm, %s", basename(path)))
  }
})

test_that("logistic: a 1/2 phenotype is chosen as binary and agrees with glm(binomial), to 1e-6", {
  r <- scan_variants(files[c(1, 3, 4)], pheno, covar, pheno_name = "case", quiet = TRUE)
  expect_identical(attr(r, "model"), "logistic")
  for (path in files[c(1, 3, 4)]) {
    # glm stops when the deviance changes by less than 1e-8 of itself and
    # takes the standard error from the weights of the iteration before:
    # 1e-7 to 1e-5 off the maximum's here. Iterated to the end, it is the
    # maximum the scan reports.
    tight <- glm.control(epsilon = 1e-14, maxit = 100)
    worst <- compareWithReference(r, path, case ~ sex + site + age + g, function(f, d) glm(f, binomial, d, control = tight))
    expect_lt(worst, 1e-6, label = sprintf("largest relative difference from glm, %s", basename(path)))
  }
})

# A result without its attributes and row names, for comparing values.
bare <- function(r) {
  attributes(r)[c("model", "samples", "timing", "rows")] <- NULL
  rownames(r) <- NULL
  r
}

test_that("the header forms FID IID, #FID IID and IID, and either separator, give the same scan", {
  forms <- list(
    hashFid = writeTable(file.path(work, "p-hash.txt"), phenoRows, c("#FID", "IID", "y", "case"), "\t"),
    iidOnly = writeTable(file.path(work, "p-iid.txt"), phenoRows[, -1]),
    hashIid = writeTable(file.path(work, "p-hashiid.txt"), phenoRows[, -1], c("#IID", "y", "case"), "  "))
  for (name in names(forms)) {
    r <- scan_variants(files[2], forms[[name]], covar, quiet = TRUE)
    expect_identical(bare(r), bare(whole[whole$file == "cohort.bed", ]), info = name)
  }
})

test_that("the summary statistics carry the counted allele, the frequency and -log10 p beyond the smallest double", {
  # BGEN counts its first allele (the A2 checkpoint): the same allele, T, as
  # the PGEN and .bed files count, so the same sign.
  expect_true(all(whole$effect_allele == "T" & whole$other_allele == "C"))
  byKind <- split(whole, whole$file)
  same <- info$row[!info$missing & !info$fractional] + 1
  expect_equal(byKind$cohort.bgen$beta[same], byKind$cohort.pgen$beta[same], tolerance = 1e-6)
  # The VCF kinds count the first ALT (the A1 checkpoint), the .bim's A1.
  for (k in c("cohort.bcf", "cohort.vcf.gz")) {
    expect_true(all(byKind[[k]]$effect_allele == "T" & byKind[[k]]$other_allele == "C"), info = k)
    expect_equal(byKind[[k]]$beta[same], byKind$cohort.pgen$beta[same], tolerance = 1e-6, info = k)
  }
  expect_equal(whole$neg_log_10_p_value, -log10(whole$p_value), tolerance = 1e-12)
  # A phenotype that is the genotype plus a whisper of noise: p far below
  # the smallest double.
  d <- loadAll(files[1], causal$row[1])[, 1]
  exact <- writeTable(file.path(work, "exact.txt"), data.frame(IID = ids, v = sprintf("%.17g", d + rnorm(400, sd = 1e-3))))
  r <- scan_variants(files[1], exact, quiet = TRUE)
  hit <- r[r$row == causal$row[1], ]
  expect_equal(hit$p_value, 0)
  expect_gt(hit$neg_log_10_p_value, 1000)
  expect_true(is.finite(hit$neg_log_10_p_value))
})

test_that("a variant without an estimate keeps its row, NA and the reason", {
  G <- loadAll(files[1], 0:699)
  perfect <- writeTable(file.path(work, "separated.txt"),
                        data.frame(IID = ids, cc = ifelse(G[, 1] >= 1 | is.na(G[, 1]), 1, 0)))
  r <- scan_variants(files[1], perfect, quiet = TRUE)
  expect_identical(r$reason[1], "separation: fitted probabilities of 0 or 1")
  expect_true(is.na(r$beta[1]) && is.na(r$p_value[1]))
  expect_equal(nrow(r), 700)
})

test_that("the model is printed, and the samples in each file and used are counted", {
  out <- character(0)
  withCallingHandlers(scan_variants(files[1], pheno, covar, shard = c(0, 100)), message = function(m) {
    out <<- c(out, sub("\n$", "", conditionMessage(m)))
    invokeRestart("muffleMessage")
  })
  expect_identical(out[1], "model: linear (phenotype 'y' is quantitative)")
  withValue <- sum(!is.na(suppressWarnings(as.numeric(sub("^-9$", "NA", phenoRows$y)))))
  withCovariates <- sum(covarRows$age != "NA")
  used <- sum(complete.cases(truth[, c("y", "sex", "site", "age")]))
  expect_identical(out[2], sprintf("%s: 400 samples in the genotype file, %d in pheno.txt (%d with a value), %d in covar.txt with every covariate; %d used",
                                   files[1], nrow(phenoRows), withValue, withCovariates, used))
})

test_that("every refusal of a phenotype or covariate file names the file and the fault", {
  bad <- function(name, lines) {
    path <- file.path(work, name)
    writeLines(lines, path)
    path
  }
  good <- c("FID IID y", "f1 s1 1.5", "f2 s2 2.5", "f3 s3 0.5", "f4 s4 1")
  p <- pheno
  cases <- list(
    list(args = list(pheno = bad("none.txt", c("IID y", "z1 1", "z2 2"))),
         message = "and %s have no sample in common", file = "none.txt"),
    list(args = list(pheno = bad("twice.txt", c("FID IID y", "a s1 1", "b s2 2", "c s1 3"))),
         message = "%s: IID 's1' appears twice (lines 2 and 4)", file = "twice.txt"),
    list(args = list(pheno = bad("text.txt", c("IID y", "s1 1", "s2 tall"))),
         message = "%s: phenotype 'y' is not numeric (line 3: 'tall')", file = "text.txt"),
    list(args = list(pheno = p, pheno_name = "height"),
         message = "%s: no phenotype column 'height' (its columns: y, case)", file = "pheno.txt"),
    list(args = list(pheno = p, covar = covar, covar_name = c("sex", "bmi")),
         message = "%s: no covariate column 'bmi' (its columns: sex, site, age)", file = "covar.txt"),
    list(args = list(pheno = p, covar = bad("constant.txt", c("IID one", paste(ids, 7)))),
         message = "%s: covariate 'one' is constant over the 364 samples used", file = "constant.txt"),
    list(args = list(pheno = p, covar = bad("collinear.txt", c("IID a b", paste(ids, 1:400, 2 * (1:400) + 1)))),
         message = "%s: covariates are collinear over the 364 samples used: 'b' is a combination of the others",
         file = "collinear.txt"),
    list(args = list(pheno = bad("few.txt", good), covar = bad("wide.txt", c("IID a b c", paste(ids, 1:400, (1:400)^2, sqrt(1:400))))),
         message = "%s: 4 samples left after matching with %s, fewer than 5 (the 3 covariates + 2)", file = "few.txt"),
    list(args = list(pheno = bad("noheader.txt", c("s1 1", "s2 2"))),
         message = "%s: line 1 must be a header beginning FID IID, #FID IID or IID, not 's1 1'", file = "noheader.txt"),
    list(args = list(pheno = bad("ragged.txt", c("IID y", "s1 1", "s2 2 3"))),
         message = "%s: line 3 has 3 fields, its header 2", file = "ragged.txt"),
    list(args = list(pheno = p, model = "logistic"),
         message = "%s: phenotype 'y' is not binary", file = "pheno.txt"),
    list(args = list(pheno = p, geno = file.path(geno, "cohort.gen")),
         message = "%s: not a genotype file the scan reads", file = "geno/cohort.gen"))
  for (case in cases) {
    args <- modifyList(list(geno = files[1], quiet = TRUE), case$args)
    named <- file.path(work, case$file)
    expected <- if (grepl("%s.*%s", case$message)) sprintf(case$message, named, files[1]) else sprintf(case$message, named)
    if (startsWith(case$message, "and")) expected <- sprintf("%s and %s have no sample in common", files[1], named)
    expect_error(do.call(scan_variants, args), expected, fixed = TRUE, info = case$file)
  }
})

# The command line, as users run it.
runScan <- function(...) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c(file.path(top, "tools", "scan.R"), ...),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  list(out = out, status = if (is.null(status)) 0L else status)
}
userArgs <- c("--geno", files[1], "--geno", files[3], "--pheno", pheno, "--covar", covar, "--pheno-name", "y",
              "--covar-name", "sex,site,age")
# Output lines that hold no timing, no progress and nothing only a scan (not
# a merge) prints.
reportLines <- function(out) {
  out[!grepl("variants per second|wall time|^merged |^shard |% of [0-9]+ variants|^results: |^model: | used$|^writing an example", out)]
}

test_that("the command line writes what scan_variants returns, and its shards and cores merge to the same bytes", {
  dir <- file.path(work, "cli")
  full <- runScan(userArgs, "--out", dir)
  expect_equal(full$status, 0L, info = paste(full$out, collapse = "\n"))
  written <- data.table::fread(file.path(dir, "results.tsv.gz"), data.table = FALSE, colClasses = c(chromosome = "character"))
  mine <- whole[whole$file %in% basename(files[c(1, 3)]), ]
  expect_identical(names(written), names(mine))
  expect_equal(written$beta, mine$beta, tolerance = 1e-15)
  expect_equal(written$neg_log_10_p_value, mine$neg_log_10_p_value, tolerance = 1e-15)
  expect_identical(written$variant_id, mine$variant_id)
  # In a log, the progress is one line each 10%.
  progress <- grep("^ *[0-9]+% of 1400 variants", full$out, value = TRUE)
  expect_lte(length(progress), 10)
  expect_match(progress[length(progress)], "^100% of 1400 variants")
  expect_true(any(grepl("^pgen +lambda GC [0-9.]+; 700 variants", full$out)))
  expect_true(file.size(file.path(dir, "manhattan.png")) > 0 && file.size(file.path(dir, "qq.png")) > 0)
  wholeBytes <- readBin(file.path(dir, "results.tsv.gz"), "raw", 1e7)
  wholeText <- readLines(file.path(dir, "results.tsv.gz"))
  for (i in 0:2) expect_equal(runScan(userArgs, "--out", dir, "--shard", sprintf("%d/3", i))$status, 0L)
  merged <- runScan(userArgs, "--out", dir, "--merge")
  expect_equal(merged$status, 0L, info = paste(merged$out, collapse = "\n"))
  expect_identical(reportLines(merged$out), reportLines(full$out))
  expect_identical(readLines(file.path(dir, "results.tsv.gz")), wholeText)
  cores <- runScan(userArgs, "--out", dir, "--cores", "2")
  expect_true(any(grepl("^2 shards on 2 cores: .* s wall time; one core: .* s; speed-up ", cores$out)))
  expect_identical(readLines(file.path(dir, "results.tsv.gz")), wholeText)
})

test_that("the merge refuses a shard that is missing, repeated, of other files, damaged or altered, naming it", {
  dir <- file.path(work, "merge")
  shards <- file.path(dir, "shards")
  for (i in 0:2) runScan(userArgs, "--out", dir, "--shard", sprintf("%d/3", i))
  pristine <- file.path(work, "merge-pristine")
  dir.create(pristine)
  file.copy(list.files(shards, full.names = TRUE), pristine)
  at <- function(name) file.path(shards, name)
  edit <- function(name, from, to) {
    lines <- readLines(at(name))
    k <- grep(from, lines)[1]
    lines[k] <- sub(from, to, lines[k])
    writeLines(lines, at(name))
  }
  # Sets one field of data row k (from 1) of a shard.
  setField <- function(name, k, column, value) {
    lines <- readLines(at(name))
    header <- grep("^chromosome\t", lines)
    f <- strsplit(lines[header + k], "\t")[[1]]
    f[match(column, strsplit(lines[header], "\t")[[1]])] <- value
    lines[header + k] <- paste(f, collapse = "\t")
    writeLines(lines, at(name))
  }
  cases <- list(
    list(what = "a missing shard", change = function() unlink(at("shard-1-of-3.tsv")),
         message = sprintf("missing shard: %s (cohort.pgen rows 233-465, cohort.bgen rows 233-465)", at("shard-1-of-3.tsv"))),
    list(what = "a repeated shard", change = function() file.copy(at("shard-1-of-3.tsv"), at("shard-01-of-3.tsv")),
         message = "duplicated shard:"),
    list(what = "a shard of another count", change = function() file.copy(at("shard-2-of-3.tsv"), at("shard-1-of-2.tsv")),
         message = sprintf("%s: holds shard 2 of 3, not its name's shard 1 of 2", at("shard-1-of-2.tsv"))),
    list(what = "an empty shard", change = function() writeLines(character(0), at("shard-0-of-3.tsv")),
         message = sprintf("%s: empty, not a shard file (run shard 0/3 again)", at("shard-0-of-3.tsv"))),
    list(what = "a shard cut mid-line", change = function() {
      bytes <- readBin(at("shard-2-of-3.tsv"), "raw", 1e7)
      writeBin(bytes[1:(length(bytes) %/% 2)], at("shard-2-of-3.tsv"))
    }, message = sprintf("%s: cut short (it does not end with its '# end' line; run shard 2/3 again)", at("shard-2-of-3.tsv"))),
    list(what = "a shard of another phenotype", change = function() edit("shard-1-of-3.tsv", "pheno (.*) md5 [0-9a-f]+", "pheno \\1 md5 0123"),
         message = sprintf("%s was computed from other files or options than those now present", at("shard-1-of-3.tsv"))),
    list(what = "a shard of a cohort with another sample count",
         change = function() edit("shard-0-of-3.tsv", "cohort.pgen (.*) samples 400", "cohort.pgen \\1 samples 401"),
         message = sprintf("%s was computed from other files or options than those now present", at("shard-0-of-3.tsv"))),
    list(what = "a shard of other options", change = function() edit("shard-2-of-3.tsv", "pheno-name=y", "pheno-name=case"),
         message = sprintf("%s was computed from other files or options than those now present", at("shard-2-of-3.tsv"))),
    list(what = "a changed SNP name", change = function() edit("shard-2-of-3.tsv", "\tsnp600\t", "\tsnp600x\t"),
         message = sprintf("%s: row 599 of cohort.pgen (snp600x) names SNP 'snp600x', the variant list 'snp600'", at("shard-2-of-3.tsv"))),
    list(what = "a changed position", change = function() edit("shard-0-of-3.tsv", "^1\t([0-9]+)\t", "1\t7\t"),
         message = sprintf("%s: row 0 of cohort.pgen (snp1) has another BP than the variant list", at("shard-0-of-3.tsv"))),
    list(what = "an NA p-value", change = function() setField("shard-0-of-3.tsv", 5, "p_value", "NA"),
         message = sprintf("%s: row 4 of cohort.pgen (snp5) has a missing estimate without a reason", at("shard-0-of-3.tsv"))),
    list(what = "a p-value above 1", change = function() setField("shard-2-of-3.tsv", 3, "p_value", "1.5"),
         message = sprintf("%s: row 468 of cohort.pgen (snp469) has a p-value outside [0, 1]", at("shard-2-of-3.tsv"))),
    list(what = "a shard of another plan", change = function() edit("shard-1-of-3.tsv", "md5 [0-9a-f]+$", "md5 0123"),
         message = sprintf("%s was made from another shard plan than %s", at("shard-1-of-3.tsv"), at("shard-plan-3.tsv"))),
    list(what = "a plan of other files", change = function() edit("shard-plan-3.tsv", "cohort.bgen size [0-9]+", "cohort.bgen size 7"),
         message = sprintf("%s was made from other genotype files than those now present (it has 'geno %s size 7", at("shard-plan-3.tsv"), files[3])),
    list(what = "a plan cut short", change = function() writeLines(head(readLines(at("shard-plan-3.tsv")), -1), at("shard-plan-3.tsv")),
         message = sprintf("%s: cut short or damaged (it does not end with its '# end' line)", at("shard-plan-3.tsv"))),
    list(what = "a plan whose parts leave rows out", change = function() edit("shard-plan-3.tsv", "\t233\t47$", "\t234\t46"),
         message = sprintf("%s: part line", at("shard-plan-3.tsv"))),
    list(what = "a shard of another count left beside", change = function() {
      writeLines(sub("shard 2 of 3: ", "shard 2 of 4: ", readLines(at("shard-2-of-3.tsv"))), at("shard-2-of-4.tsv"))
    }, message = sprintf("%s holds shards of 3 and 4 shards each", shards)),
    list(what = "a sample count above the file's", change = function() setField("shard-1-of-3.tsv", 1, "n", "401"),
         message = "has a sample count the file cannot have"))
  for (case in cases) {
    unlink(list.files(shards, full.names = TRUE))
    file.copy(list.files(pristine, full.names = TRUE), shards)
    o <- list(geno = files[c(1, 3)], pheno = pheno, covar = covar, phenoName = "y", covarName = c("sex", "site", "age"),
              model = "auto")
    expect_silent(mergeShards(shards, o))
    case$change()
    expect_error(mergeShards(shards, o), case$message, fixed = TRUE, info = case$what)
  }
  # A genotype file rewritten since (same bytes, new time) is another origin.
  unlink(list.files(shards, full.names = TRUE))
  file.copy(list.files(pristine, full.names = TRUE), shards)
  Sys.setFileTime(files[3], Sys.time() + 60)
  r <- runScan(userArgs, "--out", dir, "--merge")
  expect_equal(r$status, 1L)
  expect_true(any(grepl("was computed from other files or options than those now present", r$out, fixed = TRUE)))
})

test_that("a plan cuts each file at positions and chromosomes into parts its regions select exactly", {
  # shard: each row's shard; rows: NULL when cut by region, else the reason.
  cases <- list(
    list(what = "a position shared across the equal share's cut", chr = rep("1", 8), pos = c(10, 20, 20, 20, 20, 30, 40, 50),
         n = 2, shard = c(0, 0, 0, 0, 0, 1, 1, 1)),
    list(what = "a tie between two cuts takes the lower", chr = rep("1", 4), pos = c(10, 20, 20, 30), n = 2,
         shard = c(0, 1, 1, 1)),
    list(what = "one position for every row", chr = rep("X", 5), pos = rep(7, 5), n = 3, shard = c(1, 1, 1, 1, 1)),
    list(what = "several chromosomes: one shard, two regions", chr = c("1", "1", "2", "2"), pos = c(5, 6, 5, 6), n = 1,
         shard = c(0, 0, 0, 0)),
    list(what = "a cut at a chromosome change", chr = c("1", "1", "1", "2", "2", "2"), pos = c(1, 2, 3, 1, 2, 3), n = 2,
         shard = c(0, 0, 0, 1, 1, 1)),
    list(what = "more shards than rows", chr = c("1", "1"), pos = c(1, 2), n = 5, shard = c(2, 4)),
    list(what = "unsorted positions", chr = rep("1", 6), pos = c(1, 2, 9, 3, 4, 5), n = 2, shard = c(0, 0, 0, 1, 1, 1),
         rows = "its positions are not sorted within chromosome 1 (row 3 at 3 follows row 2 at 9)"),
    list(what = "a chromosome in two runs", chr = c("1", "2", "1", "1"), pos = c(1, 1, 2, 3), n = 2, shard = c(0, 0, 1, 1),
         rows = "chromosome 1 returns at row 2 after other chromosomes (from row 0)"),
    list(what = "a position that is not a number", chr = rep("1", 4), pos = c(1, NA, 3, 4), n = 4, shard = 0:3,
         rows = "row 1 has no whole-number position"))
  for (case in cases) {
    p <- planPositions(case$chr, case$pos, case$n)
    expect_identical(attr(p, "rows"), case$rows, info = case$what)
    # Every row in exactly one part, the parts in row order from row 0.
    expect_equal(p$first, c(0, cumsum(p$count))[seq_len(nrow(p))], info = case$what)
    expect_equal(sum(p$count), length(case$chr), info = case$what)
    expect_equal(rep(p$shard, p$count), case$shard, info = case$what)
    if (is.null(case$rows)) {
      for (k in seq_len(nrow(p))) {
        r <- parseRegion(p$region[k])
        inside <- which(case$chr == r$chr & case$pos >= r$from & case$pos <= r$to) - 1
        expect_equal(inside, p$first[k] + seq_len(p$count[k]) - 1, info = paste(case$what, p$region[k]))
      }
    } else {
      expect_true(all(is.na(p$region)), info = case$what)
    }
  }
})

test_that("shards of files with shared positions, two chromosomes, an unsorted .bim, a BGEN and a VCF merge to the whole scan", {
  dir <- file.path(work, "plan")
  dir.create(dir)
  # Copies of the .bed with the .bim rewritten: positions shared by runs of
  # four rows on two chromosomes, and one with two positions swapped.
  bim <- read.delim(file.path(geno, "cohort.bim"), header = FALSE)
  copyBed <- function(name, chr, pos) {
    stem <- file.path(dir, name)
    file.copy(file.path(geno, "cohort.bed"), paste0(stem, ".bed"))
    file.copy(file.path(geno, "cohort.fam"), paste0(stem, ".fam"))
    writeLines(paste(chr, bim$V2, 0, pos, bim$V5, bim$V6, sep = "\t"), paste0(stem, ".bim"))
    paste0(stem, ".bed")
  }
  shared <- copyBed("shared", ifelse(seq_len(700) <= 350, "1", "2"), 1000 + 10 * ((seq_len(700) - 1) %/% 4))
  swapped <- bim$V4
  swapped[c(100, 101)] <- swapped[c(101, 100)]
  unsorted <- copyBed("unsorted", bim$V1, swapped)
  set <- c(shared, files[3], unsorted, bcf)
  args <- c(rbind("--geno", set), "--pheno", pheno, "--covar", covar, "--out", dir)
  full <- runScan(args)
  expect_equal(full$status, 0L, info = paste(full$out, collapse = "\n"))
  wholeText <- readLines(file.path(dir, "results.tsv.gz"))
  expect_equal(runScan(args, "--shard-plan", "4")$status, 0L)
  planText <- readLines(file.path(dir, "shards", "shard-plan-4.tsv"))
  expect_true(sprintf("# rows %s: its positions are not sorted within chromosome 1 (row 100 at %d follows row 99 at %d)",
                      unsorted, swapped[101], swapped[100]) %in% planText)
  expect_true(sprintf("# rows %s: a VCF or BCF file opens at a row, not by region", bcf) %in% planText)
  plan <- readPlan(file.path(dir, "shards"), 4, list(geno = set))$parts
  # Shared positions: runs of four, and a run never crosses a shard; the
  # chromosome change at row 350 splits a shard's part.
  mine <- plan[plan$file == shared, ]
  expect_true(all(mine$first %% 4 == 0 | mine$first == 350))
  expect_true(any(mine$first == 350) && all(is.na(plan$region) == plan$file %in% c(unsorted, bcf)))
  # Opened by its region, each part of the .bed and the BGEN loads the rows of a whole load.
  for (k in which(!is.na(plan$region))) {
    kind <- tarvex:::scanKindOf(plan$file[k])
    src <- Corvane::dataSource(kind$provider, Corvane::loadOptions(plan$file[k], region = plan$region[k]), 400)
    got <- Corvane::loadRows(src, seq_len(plan$count[k]) - 1)
    Corvane::closeSource(src)
    expect_identical(got$values, loadAll(plan$file[k], plan$first[k] + seq_len(plan$count[k]) - 1), info = plan$region[k])
  }
  for (i in 0:3) expect_equal(runScan(args, "--shard", sprintf("%d/4", i))$status, 0L)
  merged <- runScan(args, "--merge")
  expect_equal(merged$status, 0L, info = paste(merged$out, collapse = "\n"))
  expect_identical(readLines(file.path(dir, "results.tsv.gz")), wholeText)
  # One region of every file: the rows of the whole scan there, the rows of the whole file.
  whole <- read.delim(text = wholeText, colClasses = c(chromosome = "character"))
  region <- runScan(args, "--region", "2:1,500-2,000")
  expect_equal(region$status, 0L, info = paste(region$out, collapse = "\n"))
  expect_true(sprintf("%s: no variant in region 2:1500-2000", unsorted) %in% region$out)
  picked <- read.delim(file.path(dir, "results.tsv.gz"), colClasses = c(chromosome = "character"))
  there <- whole[whole$chromosome == "2" & whole$base_pair_location >= 1500 & whole$base_pair_location <= 2000, ]
  rownames(there) <- NULL
  expect_gt(nrow(there), 0)
  expect_identical(picked, there)
  # A region over the swapped rows of the unsorted file cannot be a range of its rows.
  refused <- runScan(args, "--region", sprintf("1:%d-%d", bim$V4[99], bim$V4[100]))
  expect_equal(refused$status, 1L)
  expect_true(any(grepl(sprintf("%s: the variants in 1:", unsorted), refused$out, fixed = TRUE)))
  # A shard refuses the plan once a file it was made from is rewritten.
  Sys.setFileTime(shared, Sys.time() + 60)
  stale <- runScan(args, "--shard", "0/4")
  expect_equal(stale$status, 1L)
  expect_true(any(grepl(sprintf("%s was made from other genotype files than those now present (it has 'geno %s size",
                                file.path(dir, "shards", "shard-plan-4.tsv"), shared), stale$out, fixed = TRUE)),
              info = paste(stale$out, collapse = "\n"))
})

test_that("every bad command line says what is wrong", {
  demo <- file.path(work, "demo")
  expect_equal(runScan("--out", demo, "--cohort", "--samples", "60", "--variants", "200")$status, 0L)
  cases <- list(
    list(args = c("--variants", "20"), message = "--variants must be a whole number from 200 to 2147483647, not '20'"),
    list(args = c("--samples", "1"), message = "--samples must be a whole number from 50 to 2147483647, not '1'"),
    list(args = c("--shard", "99999999999/4"), message = "the shard number i of --shard i/n must be a whole number from 0 to 2147483647, not '99999999999'"),
    list(args = c("--shard", "1/99999999999"), message = "the shard count n of --shard i/n must be a whole number from 1"),
    list(args = c("--shard", "3/3"), message = "shard 3 of 3 does not exist (shards count from 0 to 2)"),
    list(args = c("--shard", "1-3"), message = "--shard takes i/n (shard i, from 0, of n), not '1-3'"),
    list(args = c("--out", demo, "--shard", "1/2", "--samples", "50", "--variants", "300"),
         message = sprintf("%s holds a demo cohort of 60 samples x 200 variants, not 50 x 300", demo)),
    list(args = c("--cores", "100000"), message = "--cores 100000 is more than this machine's"),
    list(args = c("--cores", "0"), message = "--cores must be a whole number from 1"),
    list(args = c("--merge", "--cores", "2"), message = "--cores and --merge do not go together"),
    list(args = c("--region", "1:1-2", "--shard", "0/2"), message = "--shard and --region do not go together"),
    list(args = c("--shard-plan", "2", "--merge"), message = "--merge and --shard-plan do not go together"),
    list(args = c("--shard-plan", "0"), message = "--shard-plan (the shard count n) must be a whole number from 1"),
    list(args = c("--region", "1:20-10"), message = "--region takes chr:from-to, positions whole numbers from 0 to 4294967295 with from <= to (such as 1:10,000-20,000), not '1:20-10'"),
    list(args = c("--region", "1:5"), message = "--region takes chr:from-to"),
    list(args = c("--region", ":1-5"), message = "--region takes chr:from-to"),
    list(args = c("--region", "1:1-4294967296"), message = "--region takes chr:from-to"),
    list(args = c("--region", "1:,1-5"), message = "--region takes chr:from-to"),
    list(args = c("--out", demo, "--region", "9:1-100000"),
         message = sprintf("no variant of %s lies in region 9:1-100000", paste(demoGeno(demo), collapse = ", "))),
    list(args = c("--geno", files[1]), message = "--geno needs --pheno, the phenotype file"),
    list(args = c("--geno", file.path(work, "absent.pgen"), "--pheno", pheno), message = "absent.pgen: no such file"),
    list(args = c("--pheno", pheno), message = "--pheno needs --geno"),
    list(args = c("--geno", files[1], "--pheno", pheno, "--samples", "100"), message = "--samples and --variants size the demo cohort"),
    list(args = c("--model", "probit"), message = "--model must be linear or logistic, not 'probit'"),
    list(args = c("--geno"), message = "--geno needs a value"),
    list(args = c("--bfile", "mydata"), message = "unknown option --bfile"),
    list(args = c("demo-out"), message = "unexpected argument 'demo-out'"),
    list(args = c("--out", file.path(work, "nothing"), "--merge"), message = "holds no demo cohort"))
  for (case in cases) {
    r <- runScan(case$args)
    expect_equal(r$status, 2L, info = paste(case$args, collapse = " "))
    expect_true(any(grepl(case$message, r$out, fixed = TRUE)), info = paste(c(case$args, "->", r$out), collapse = " "))
  }
  help <- runScan("--help")
  expect_equal(help$status, 0L)
  expect_true(any(startsWith(help$out, "usage: bash tools/scan.sh")))
})

test_that("each causal variant of the demo cohort sits in a block of neighbours in linkage (r^2 >= 0.5)", {
  for (c in causal$row) {
    G <- loadAll(files[2], (c - 10):(c + 10))
    r2 <- cor(G, use = "pairwise.complete.obs")[11, -11]^2
    expect_gte(min(r2), 0.5, label = sprintf("the smallest r^2 of row %d with its ten neighbours each side", c))
  }
})

test_that("the demo runs through the same path: its shards and merge report what its whole scan reports", {
  demo <- file.path(work, "demo-full")
  full <- runScan("--out", demo, "--samples", "400", "--variants", "700")
  expect_true(any(grepl("^largest relative difference from lm\\(trait ~ sex \\+ age \\+ g\\) on [0-9]+ variants of each kind: ", full$out)))
  expect_true(any(grepl("used$", full$out)))
  wholeText <- readLines(file.path(demo, "results.tsv.gz"))
  for (i in 0:1) expect_equal(runScan("--out", demo, "--shard", sprintf("%d/2", i))$status, 0L)
  merged <- runScan("--out", demo, "--merge")
  expect_identical(reportLines(merged$out), reportLines(full$out))
  expect_identical(merged$status, full$status)
  expect_identical(readLines(file.path(demo, "results.tsv.gz")), wholeText)
})
