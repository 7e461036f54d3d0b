# Runs the testthat suite against the installed packages and prints
# "RESULT <passed> <failed>", counting test blocks.
suppressPackageStartupMessages(library(tarvex))
results <- testthat::test_dir("tests/testthat", reporter = "summary", stop_on_failure = FALSE,
                              package = "tarvex", load_package = "none")
df <- as.data.frame(results)
bad <- df$failed > 0 | df$error
cat(sprintf("RESULT %d %d\n", sum(!bad), sum(bad)))
