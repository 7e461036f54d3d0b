# Ctrl-C through the stand-in host. A child R process is sent SIGINT while it
# is inside a long loadRows and while it is inside a long index query; it must
# report the "interrupted" error, stay usable for a later command, and exit
# normally. The child is known to be inside the call once it holds the
# genotype file (or the index) open, which only the call does.

# Starts an Rscript child that runs `code` with tarvex loaded; returns its files.
startChild <- function(code) {
  dir <- tempfile("tarvex-child-")
  dir.create(dir)
  files <- list(script = file.path(dir, "child.R"), pid = file.path(dir, "pid"),
                out = file.path(dir, "out"), status = file.path(dir, "status"))
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "suppressPackageStartupMessages(library(tarvex))",
               sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(files$pid)),
               code), files$script)
  rscript <- file.path(R.home("bin"), "Rscript")
  shell <- sprintf("%s --vanilla %s > %s 2>&1; echo $? > %s", shQuote(rscript), shQuote(files$script),
                   shQuote(files$out), shQuote(files$status))
  system2("sh", c("-c", shQuote(shell)), wait = FALSE)
  files
}

# Waits until ready() holds; FALSE when it does not within `limit` seconds
# (a limit only for a child that never gets there, not a speed check).
waitFor <- function(ready, limit = 120) {
  deadline <- Sys.time() + limit
  while (!isTRUE(ready())) {
    if (Sys.time() > deadline) return(FALSE)
    Sys.sleep(0.005)
  }
  TRUE
}

# Whether process `pid` holds `path` open.
holdsOpen <- function(pid, path) {
  target <- normalizePath(path)
  fds <- list.files(file.path("/proc", pid, "fd"), full.names = TRUE)
  any(Sys.readlink(fds) == target)
}

childPid <- function(files) {
  if (!file.exists(files$pid)) return(NA_integer_)
  pid <- suppressWarnings(as.integer(readLines(files$pid, warn = FALSE)))
  if (length(pid) == 1) pid else NA_integer_
}

# Interrupts the child once it holds `path` open; returns its output and exit status.
interruptWhileOpen <- function(files, path) {
  expect_true(waitFor(function() !is.na(childPid(files))), label = "the child started")
  pid <- childPid(files)
  inside <- waitFor(function() holdsOpen(pid, path) || file.exists(files$status))
  expect_true(inside && !file.exists(files$status), label = "the child reached the long call")
  tools::pskill(pid, tools::SIGINT)
  expect_true(waitFor(function() file.exists(files$status) && length(readLines(files$status)) == 1),
              label = "the child exited")
  list(out = readLines(files$out), status = as.integer(readLines(files$status)))
}

# A two-variant BGEN file of one sample.
smallBgen <- function() {
  path <- tempPath(".bgen")
  writeBgen(path, 2, 1, c(bgenVariant("s1", "rs1", "01", 10, "A", "G", list(c(1, 0, 0))),
                          bgenVariant("s2", "rs2", "01", 20, "A", "G", list(c(0, 1, 0)))), bits = 8)
  path
}

childCode <- function(path, load) {
  c(sprintf("path <- %s", deparse(path)),
    "src <- Corvane::dataSource('bgen', Corvane::loadOptions(path), 1, checkpoint = FALSE, sourceName = 'geno')",
    sprintf("r <- tryCatch(%s, error = function(e) e, interrupt = function(e) 'an R interrupt, not an error')", load),
    "cat('caught:', if (inherits(r, 'error')) conditionMessage(r) else paste(class(r), collapse = ' '), '\\n')",
    "cat('after:', Corvane::loadRows(src, 0:1)$values, '\\n')")
}

test_that("Ctrl-C stops a long loadRows between rows and leaves R usable", {
  path <- smallBgen()
  # Row 0 again and again: each load reopens the file (the next row would be
  # 1), so a million loads take long, and each reopening runs a tiny index query.
  files <- startChild(childCode(path, "Corvane::loadRows(src, rep(0L, 1e6))"))
  res <- interruptWhileOpen(files, path)
  expect_identical(res$status, 0L)
  caught <- grep("^caught:", res$out, value = TRUE)
  expect_length(caught, 1)
  expect_match(caught, paste0("caught: geno: interrupted while loading ", path, " ("), fixed = TRUE)
  expect_match(caught, "of 1000000 rows loaded)", fixed = TRUE)
  expect_identical(grep("^after:", res$out, value = TRUE), "after: 2 1 ")
})

test_that("Ctrl-C stops a long index query and leaves R usable", {
  path <- smallBgen()
  # A million more rows after the two real ones, stored in reverse, so that
  # the ordered query of the index sorts for a long time; each names a record
  # of its own past the file's end (rows that share a record are refused).
  runWriter("tarvex-bgi-exec", paste0(path, ".bgi"), c(
    "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;",
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999)",
    "INSERT INTO Variant (chromosome, position, rsid, number_of_alleles, allele1, allele2,",
    "                     file_start_position, size_in_bytes)",
    "SELECT 'zz', 1000000 - i, 'filler' || i, 2, 'A', 'G', 1000000000 + i, 1 FROM n; COMMIT;"))
  files <- startChild(childCode(path, "Corvane::loadRow(src, 0)"))
  res <- interruptWhileOpen(files, paste0(path, ".bgi"))
  expect_identical(res$status, 0L)
  caught <- grep("^caught:", res$out, value = TRUE)
  expect_length(caught, 1)
  expect_match(caught, "interrupted", fixed = TRUE)
  # From the query itself: the host checks only between rows.
  expect_false(grepl("rows loaded", caught, fixed = TRUE))
  expect_identical(grep("^after:", res$out, value = TRUE), "after: 2 1 ")
})
