# Tests of the SEM scan on genotype files written by the project's cohort
# generator and phenotype/covariate files of the forms association tools
# write: scan_variants(sem = ) against lavaan fitted on the same samples, the
# regression model against the linear scan, the refusals, and shards against
# a whole scan with the merge's refusals.
#
# Run by tests/sem/run-sem-ci.sh (TARVEX_TOP: the repository; TARVEX_TOOLS:
# the C++ build holding tarvex-make-cohort).
suppressPackageStartupMessages(library(tarvex))
library(testthat)

top <- Sys.getenv("TARVEX_TOP")
tools <- Sys.getenv("TARVEX_TOOLS")
stopifnot(nzchar(top), nzchar(tools))
generator <- file.path(tools, "tarvex-make-cohort")

work <- tempfile("sem-scan-test-")
dir.create(work)
geno <- file.path(work, "geno")
dir.create(geno)
stopifnot(system2(generator, c(shQuote(geno), 300, 200)) == 0)
files <- file.path(geno, c("cohort.pgen", "cohort.bgen"))
info <- read.delim(file.path(geno, "variants.tsv"))
causal <- read.delim(file.path(geno, "causal.tsv"))

loadAll <- function(path, rows) {
  kind <- tarvex:::scanKindOf(path)
  src <- Corvane::dataSource(kind$provider, Corvane::loadOptions(path), 300)
  on.exit(Corvane::closeSource(src))
  Corvane::loadRows(src, rows)$values
}

# Three indicators of a factor that the causal variants, sex and age affect,
# and a quantitative trait; samples shuffled, some left out, extra ones that
# no genotype file has, NA and -9 among the values, sex as text.
set.seed(28)
ids <- sprintf("s%d", 1:300)
g <- loadAll(files[1], causal$row)
g[is.na(g)] <- 0
sex <- sample(c("F", "M"), 300, TRUE)
age <- round(rnorm(300, 50, 9), 1)
f <- as.vector(g %*% causal$effect) * 2 + 0.4 * (sex == "M") + 0.03 * (age - 50) + rnorm(300)
y <- cbind(y1 = f + rnorm(300, sd = 0.7), y2 = 0.8 * f + rnorm(300, sd = 0.7), y3 = 0.6 * f + rnorm(300, sd = 0.7),
           trait = as.vector(g %*% causal$effect) + 0.5 * (sex == "M") + 0.02 * age + rnorm(300))
text <- apply(y, 2, function(v) sprintf("%.17g", v))
text[c(5, 50), "y1"] <- "NA"
text[c(9, 120), "y2"] <- "-9"
text[77, "trait"] <- "NA"
kept <- sample(setdiff(1:300, seq(4, 300, by = 13)))
extra <- sprintf("extra%d", 1:5)
writeTable <- function(path, header, rows, sep = " ") {
  writeLines(c(paste(header, collapse = sep), do.call(paste, c(rows, sep = sep))), path)
  path
}
pheno <- writeTable(file.path(work, "pheno.txt"), c("FID", "IID", "y1", "y2", "y3", "trait"),
                    list(c(sprintf("fam%d", kept), extra), c(ids[kept], extra), c(text[kept, 1], rep("1", 5)),
                         c(text[kept, 2], rep("1", 5)), c(text[kept, 3], rep("1", 5)), c(text[kept, 4], rep("1", 5))))
ageText <- sprintf("%.1f", age)
ageText[c(3, 33)] <- "NA"
covar <- writeTable(file.path(work, "covar.txt"), c("#FID", "IID", "sex", "age"),
                    list(sprintf("fam%d", 300:1), ids[300:1], sex[300:1], ageText[300:1]), "\t")

# The same data as lavaan and lm see it: every sample of the genotype files,
# NA where a file has no value.
truth <- data.frame(IID = ids)
for (v in colnames(y)) {
  value <- suppressWarnings(as.numeric(c(text[kept, v], rep("1", 5))[match(ids, c(ids[kept], extra))]))
  value[value %in% -9] <- NA
  truth[[v]] <- value
}
truth$sex_M <- as.numeric(sex == "M")
truth$age <- suppressWarnings(as.numeric(ageText))

# A result without its attributes and row names, for comparing values.
bare <- function(r) {
  attributes(r)[c("timing", "resumedAt", "chunks", "shards")] <- NULL
  rownames(r) <- NULL
  r
}

factorModel <- "F =~ y1 + y2 + y3\nF ~ snp + sex_M + age"
checkRows <- sort(unique(c(0L, causal$row, head(info$row[info$missing == 1], 3), head(info$row[info$fractional == 1], 3), 199L)))
whole <- scan_variants(files, pheno, covar, sem = factorModel, quiet = TRUE)

test_that("every file kind's fits equal lavaan's on the samples with every value, by IID", {
  expect_equal(nrow(whole), 2 * 200)
  expect_true(all(whole$converged))
  for (path in files) {
    G <- loadAll(path, checkRows)
    mine <- whole[whole$file == basename(path), ]
    for (j in seq_along(checkRows)) {
      d <- truth
      d$snp <- G[, j]
      fit <- lavaan::sem(factorModel, data = d)
      pe <- lavaan::parameterEstimates(fit)
      pe <- pe[pe$lhs == "F" & pe$op == "~" & pe$rhs == "snp", ]
      m <- mine[mine$row == checkRows[j], ]
      what <- sprintf("%s row %d", basename(path), checkRows[j])
      expect_equal(m$n, lavaan::lavInspect(fit, "nobs"), info = what)
      expect_lt(abs(m[["F~snp_est"]] - pe$est) / pe$se, 1e-4, label = what)
      expect_equal(m[["F~snp_se"]], pe$se, tolerance = 1e-6, info = what)
      expect_equal(unname(unlist(m[c("chisq", "df", "cfi", "rmsea")])),
                   as.numeric(lavaan::fitMeasures(fit, c("chisq", "df", "cfi", "rmsea"))), tolerance = 1e-6, info = what)
      expect_equal(m$effect_allele_frequency, mean(d$snp[complete.cases(d[, c("y1", "y2", "y3", "sex_M", "age", "snp")])]) / 2,
                   tolerance = 1e-12, info = what)
    }
  }
})

test_that("a regression model gives the linear scan's estimate, and its standard error times sqrt((n - p) / n)", {
  linear <- scan_variants(files, pheno, covar, pheno_name = "trait", covar_name = c("sex", "age"), model = "linear",
                          quiet = TRUE)
  r <- scan_variants(files, pheno, covar, sem = "trait ~ snp + sex_M + age", quiet = TRUE)
  fitted <- !is.na(linear$beta)
  expect_equal(r$converged, fitted)
  expect_equal(r$n, linear$n)
  expect_equal(r[["trait~snp_est"]][fitted], linear$beta[fitted], tolerance = 1e-5)
  expect_equal(r[["trait~snp_se"]][fitted] * sqrt(r$n[fitted] / (r$n[fitted] - 4)), linear$standard_error[fitted],
               tolerance = 1e-5)
  expect_equal(r[c("chromosome", "base_pair_location", "effect_allele", "other_allele", "variant_id", "file", "row")],
               linear[c("chromosome", "base_pair_location", "effect_allele", "other_allele", "variant_id", "file", "row")])
})

test_that("the SEM scan refuses what it cannot fit, saying why", {
  cases <- list(
    list(what = "a variable in neither file", sem = "F =~ y1 + y2 + y9\nF ~ snp",
         message = sprintf("the model's variable y9 is not a column of %s (y1, y2, y3, trait) nor of %s (sex_M, age)", pheno, covar)),
    list(what = "a covariate without a covariate file", sem = "F =~ y1 + y2 + y3\nF ~ snp + age", covar = NULL,
         message = sprintf("the model's variable age is not a column of %s (y1, y2, y3, trait) and no covariate file was given", pheno)),
    list(what = "a model without snp", sem = "F =~ y1 + y2 + y3", message = "the model has no variable snp"),
    list(what = "a phenotype name beside the model", sem = factorModel, phenoName = "trait",
         message = "pheno_name and covar_name do not go with sem: the model names the variables it uses"),
    list(what = "a model file that is absent", sem = file.path(work, "absent.lav"),
         message = sprintf("%s: no such model file", file.path(work, "absent.lav"))))
  for (case in cases) {
    covarFile <- if ("covar" %in% names(case)) case$covar else covar
    expect_error(scan_variants(files[1], pheno, covarFile, pheno_name = case$phenoName, sem = case$sem, quiet = TRUE),
                 case$message, fixed = TRUE, info = case$what)
  }
})

test_that("a model file is read like the model's text", {
  path <- file.path(work, "model.lav")
  writeLines(c("# the factor", "F =~ y1 + y2 + y3", "F ~ snp + sex_M + age"), path)
  r <- scan_variants(files[2], pheno, covar, sem = path, quiet = TRUE)
  expect_identical(bare(r), bare(whole[whole$file == basename(files[2]), ]))
})

test_that("shards of whole chunks, merged, equal the whole scan; the merge refuses a shard it cannot use", {
  plan <- tarvex:::semPlan(files, pheno, covar, factorModel, quiet = TRUE)
  dir <- file.path(work, "shards")
  for (n in c(1L, 3L, 5L)) {
    unlink(dir, recursive = TRUE)
    dir.create(dir)
    for (i in seq_len(n) - 1L) {
      scan_variants(files, pheno, covar, sem = factorModel, shard = c(i, n), quiet = TRUE,
                    sem_results = file.path(dir, tarvex:::semShardName(i, n)))
    }
    expect_identical(bare(tarvex:::semMergeShards(plan, dir)), bare(whole), info = sprintf("%d shards", n))
  }
  # The last state is 5 shards of 4 chunks: shard 0 holds none, the others one.
  shard <- function(i) file.path(dir, tarvex:::semShardName(i, 5))
  checkpoint <- function(i) tarvex:::semCheckpointPath(shard(i))
  expect_false(file.exists(shard(0)))
  saved <- lapply(1:4, function(i) list(readBin(shard(i), "raw", 1e7), readLines(checkpoint(i))))
  saved0 <- readLines(checkpoint(0))
  restore <- function() {
    writeLines(saved0, checkpoint(0))
    for (i in 1:4) {
      writeBin(saved[[i]][[1]], shard(i))
      writeLines(saved[[i]][[2]], checkpoint(i))
    }
  }
  cases <- list(
    list(what = "a missing shard", change = function() unlink(c(shard(2), checkpoint(2))),
         message = sprintf("missing SEM shard: %s (run shard 2/5 again", shard(2))),
    list(what = "an unfinished shard",
         change = function() writeLines(sub(" 1 1 ", " 0 1 ", readLines(checkpoint(1))), checkpoint(1)),
         message = sprintf("%s is unfinished (0 of 1 chunks): run shard 1/5 again", shard(1))),
    list(what = "a shard of another model or files",
         change = function() writeLines(sub(" [0-9a-f]{32} ", " 0123456789abcdef0123456789abcdef ", readLines(checkpoint(3))), checkpoint(3)),
         message = sprintf("%s was computed from other files, model or options than those now present", shard(3))),
    list(what = "a shard holding another shard's rows",
         change = function() {
           file.copy(shard(3), shard(2), overwrite = TRUE)
           writeLines(sub(" [0-9]+$", sprintf(" %.0f", file.size(shard(2))), readLines(checkpoint(2))), checkpoint(2))
         },
         message = sprintf("%s does not hold the rows of its chunks: delete it and %s, then run shard 2/5 again", shard(2),
                           checkpoint(2))),
    list(what = "a shard cut short", change = function() writeBin(readBin(shard(4), "raw", 50), shard(4)),
         message = sprintf("%s does not hold what its checkpoint records", shard(4))),
    list(what = "shards of two counts", change = function() file.copy(shard(1), file.path(dir, tarvex:::semShardName(0, 2))),
         message = "holds SEM shards of 2 and 5 shards each"))
  for (case in cases) {
    restore()
    unlink(file.path(dir, tarvex:::semShardName(0, 2)))
    case$change()
    expect_error(tarvex:::semMergeShards(plan, dir), case$message, fixed = TRUE, info = case$what)
  }
})
