# Drives both providers through the stand-in host, successes and every error
# path, for the memory check under valgrind (tools/valgrind-check.sh).
suppressPackageStartupMessages(library(tarvex))
tools <- Sys.getenv("TARVEX_TOOLS")
dir <- tempfile("tarvex-vg-")
dir.create(dir)
stopifnot(system2(file.path(tools, "tarvex-make-cohort"), c(dir, 40L, 60L), stdout = FALSE) == 0)
fails <- function(expr) tryCatch({ expr; FALSE }, error = function(e) TRUE)

for (kind in c("pgen", "bed", "bgen")) {
  provider <- if (kind == "bgen") "bgen" else "pgen"
  path <- file.path(dir, paste0("cohort.", kind))
  src <- Corvane::dataSource(provider, Corvane::loadOptions(path), 40)
  invisible(Corvane::loadRows(src, 0:59))             # streams
  invisible(Corvane::loadRows(src, c(30, 5, 59, 0)))  # jumps: bgen reopens
  stopifnot(fails(Corvane::loadRow(src, 60)), fails(Corvane::loadRow(src, -1)))
  invisible(Corvane::loadRow(src, 1))
  if (provider == "pgen") {
    ord <- Corvane::dataSource("pgen", Corvane::loadOptions(path), 40, type = "ordinal")
    invisible(Corvane::loadRows(ord, 0:59))
    two <- Corvane::dataSource("pgen", Corvane::loadOptions(path), 40, type = "ordinal", levels = c("a", "b"))
    stopifnot(fails(Corvane::loadRow(two, 0)))
    Corvane::closeSource(ord)
  }
  wrong <- Corvane::dataSource(provider, Corvane::loadOptions(path), 41)  # failed openings, twice
  stopifnot(fails(Corvane::loadRow(wrong, 0)), fails(Corvane::loadRow(wrong, 3)))
  missing <- Corvane::dataSource(provider, Corvane::loadOptions(file.path(dir, "none")), 40)
  stopifnot(fails(Corvane::loadRow(missing, 0)))
  cols <- Corvane::dataSource(provider, Corvane::loadOptions(path), 40, columns = 2)
  stopifnot(fails(Corvane::loadRow(cols, 0)))
  Corvane:::addNullBuffers(src, 1)
  Corvane::closeSource(src)
  rm(wrong, missing, cols)
}
stopifnot(fails(Corvane::dataSource("bgen", Corvane::loadOptions("x", byrow = FALSE), 1)))
stopifnot(fails(Corvane::dataSource("pgen", Corvane::loadOptions(list(1)), 1)))
# A damaged BGEN block: bytes in the middle of the file inverted.
bg <- file.path(dir, "cohort.bgen")
bytes <- readBin(bg, "raw", file.info(bg)$size)
mid <- length(bytes) %/% 2
bytes[mid:(mid + 64)] <- xor(bytes[mid:(mid + 64)], as.raw(0xff))
writeBin(bytes, bg)
damaged <- Corvane::dataSource("bgen", Corvane::loadOptions(bg), 40)
for (r in 0:59) tryCatch(Corvane::loadRow(damaged, r), error = function(e) NULL)
rm(damaged)
invisible(gc())
unlink(dir, recursive = TRUE)
cat("drive done\n")
