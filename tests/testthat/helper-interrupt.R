# Ctrl-C during a long loadRows, in a child R process: `setup` (lines of R)
# makes `src`; the child loads `rows` once, then `rep(rows, times)` (seconds of
# loading), and is sent SIGINT from here once inside that call's loop. Checks that the
# call ended with the provider's "interrupted" error, that the child exited
# normally and that the source still loads `rows` as before.
expectInterruptedLoad <- function(setup, rows, times, info) {
  rscript <- file.path(R.home("bin"), "Rscript")
  dir <- tempfile("tarvex-child-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, c("child.R", "inside", "out", "status"))
  rowsText <- paste(deparse(rows), collapse = "")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "suppressPackageStartupMessages(library(tarvex))",
               setup,
               sprintf("first <- Corvane::loadRows(src, %s)$values", rowsText),
               sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(files[2])),
               sprintf("r <- tryCatch(Corvane::loadRows(src, rep(%s, %s)), error = conditionMessage,", rowsText,
                       format(times, scientific = FALSE)),
               "              interrupt = function(e) 'an R interrupt, not an error')",
               "cat('caught:', if (is.character(r)) r else 'nothing: the call finished', '\\n')",
               sprintf("cat('usable:', identical(Corvane::loadRows(src, %s)$values, first), '\\n')", rowsText)),
             files[1])
  system2("sh", c("-c", shQuote(sprintf("%s --vanilla %s > %s 2>&1; echo $? > %s", shQuote(rscript),
                                        shQuote(files[1]), shQuote(files[3]), shQuote(files[4])))), wait = FALSE)
  deadline <- Sys.time() + 120  # only for a child that never gets there
  while (!file.exists(files[2]) && !file.exists(files[4]) && Sys.time() < deadline) Sys.sleep(0.01)
  expect_true(file.exists(files[2]), info = info)
  # Inside the long call's loop by now. Before the loop the host allocates
  # the result, and R's allocation (with the garbage collection it may run
  # first) takes a Ctrl-C itself, as an R interrupt: up to 0.3 s for these
  # millions of rows on a busy machine.
  Sys.sleep(1)
  tools::pskill(as.integer(readLines(files[2])), tools::SIGINT)
  while (!(file.exists(files[4]) && length(readLines(files[4])) == 1) && Sys.time() < deadline) Sys.sleep(0.01)
  out <- readLines(files[3])
  expect_identical(readLines(files[4]), "0", info = info)
  caught <- grep("^caught: ", out, value = TRUE)
  expect_match(caught, "^caught: geno: .*interrupted", info = paste(info, caught))
  expect_identical(grep("^usable: ", out, value = TRUE), "usable: TRUE ", info = info)
}
