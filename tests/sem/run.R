# Runs the SEM scan's tests and prints "RESULT <passed> <failed>", counting
# test blocks; a block that skips counts as failed.
suppressPackageStartupMessages(library(testthat))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
results <- testthat::test_dir(here, reporter = "summary", stop_on_failure = FALSE, load_package = "none")
df <- as.data.frame(results)
bad <- df$failed > 0 | df$error | df$skipped
cat(sprintf("RESULT %d %d\n", sum(!bad), sum(bad)))
