# Drives the providers through the stand-in host, successes and every error
# path, and genotypes()' table readers, for the memory check under valgrind
# (tools/valgrind-check.sh, which sets TARVEX_TOP).
suppressPackageStartupMessages(library(tarvex))
tools <- Sys.getenv("TARVEX_TOOLS")
dir <- tempfile("tarvex-vg-")
dir.create(dir)
stopifnot(system2(file.path(tools, "tarvex-make-cohort"), c(dir, 40L, 60L), stdout = FALSE) == 0)
fails <- function(expr) tryCatch({ expr; FALSE }, error = function(e) TRUE)
# The cohort's dosages as DS in a BCF, written by bcftools.
source(file.path(Sys.getenv("TARVEX_TOP"), "tools", "scan", "cohort.R"))
invisible(writeCohortBcf(dir, 40L))

for (kind in c("pgen", "bed", "bgen", "bcf")) {
  provider <- c(pgen = "pgen", bed = "pgen", bgen = "bgen", bcf = "vcf")[[kind]]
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
  g <- genotypes(path)
  invisible(g[, c(2, 1)])
  rm(wrong, missing, cols, g)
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
# A damaged BCF block, and a BCF cut short: every record fails or reads.
bcf <- file.path(dir, "cohort.bcf")
bytes <- readBin(bcf, "raw", file.info(bcf)$size)
mid <- length(bytes) %/% 2
flipped <- bytes
flipped[mid:(mid + 64)] <- xor(bytes[mid:(mid + 64)], as.raw(0xff))
for (damagedBytes in list(flipped, bytes[seq_len(mid)])) {
  unlink(paste0(bcf, ".csi"))
  writeBin(damagedBytes, bcf)
  damaged <- Corvane::dataSource("vcf", Corvane::loadOptions(bcf), 40)
  for (r in 0:59) tryCatch(Corvane::loadRow(damaged, r), error = function(e) NULL)
  stopifnot(fails(genotypes(bcf)[, 1:60]))
  rm(damaged)
}
invisible(gc())
unlink(dir, recursive = TRUE)
cat("drive done\n")
