# Runs the testthat suite against the installed packages and prints
# "RESULT <passed> <failed> <skipped>", counting test blocks. A block that
# skipped (or ran no expectation, which testthat reports as a skip) is neither
# passed nor failed; the caller decides what a skip means (CI fails on one).
# Usage: Rscript tools/run-r-tests.R [test folder, default tests/testthat] [filter]
# A filter (a regular expression on the files' names without "test-" and
# ".R", as testthat's) runs only the files it matches.
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[[1]] else "tests/testthat"
filter <- if (length(args) > 1) args[[2]] else NULL
suppressPackageStartupMessages(library(tarvex))
results <- testthat::test_dir(dir, filter = filter, reporter = "summary", stop_on_failure = FALSE,
                              package = "tarvex", load_package = "none")
df <- as.data.frame(results)
bad <- df$failed > 0 | df$error
skipped <- !bad & df$skipped
cat(sprintf("RESULT %d %d %d\n", sum(!bad & !skipped), sum(bad), sum(skipped)))
