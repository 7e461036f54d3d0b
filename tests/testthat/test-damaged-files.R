# Files that change or come damaged from elsewhere, through the stand-in host:
# a BGEN file cut short while a source has it open, an index that does not
# describe its file, and sample and variant lists saved by other editors.

besideFile <- function(path, ext) sub("\\.[^.]*$", ext, path)
bgenSourceOf <- function(path, rowCount) {
  Corvane::dataSource("bgen", Corvane::loadOptions(path), rowCount, sourceName = "geno")
}
pgenSourceOf <- function(path, rowCount, samples = NULL, ...) {
  options <- if (is.null(samples)) Corvane::loadOptions(path) else Corvane::loadOptions(path, samples = samples)
  Corvane::dataSource("pgen", options, rowCount, sourceName = "geno", ...)
}
# Runs SQL on an index with the sqlite3 shell, an independent tool.
indexSql <- function(bgi, sql) {
  out <- suppressWarnings(system2("sqlite3", c(shQuote(bgi), shQuote(sql)), stdout = TRUE, stderr = TRUE))
  if (!is.null(attr(out, "status"))) stop("sqlite3 failed: ", paste(out, collapse = "\n"))
}

# Variants of many samples, so that each genotype block spans pages of the file.
bigVariants <- function(samples, count) {
  set.seed(3)
  vapply(seq_len(count), function(i) {
    probs <- lapply(sample(1:3, samples, TRUE), function(g) replace(c(0, 0, 0), g, 1))
    bgenVariant(paste0("snp", i), paste0("rs", i), "01", 100 * i, "A", "G", probs)
  }, "")
}

test_that("a BGEN file cut short while a source has it open is an error, not a crash", {
  samples <- 4000
  page <- 4096
  for (compression in c("none", "zlib")) {
    one <- tempPath(".bgen")
    writeBgen(one, 2, samples, bigVariants(samples, 1), compression = compression, bits = 16)
    path <- tempPath(".bgen")
    writeBgen(path, 2, samples, bigVariants(samples, 3), compression = compression, bits = 16)
    whole <- file.size(path)
    # The first variant ends where the one-variant file does; cut at the page
    # before it ends, so that the rest of the file is gone from the mapping.
    cut <- floor(file.size(one) / page) * page
    src <- bgenSourceOf(path, samples)
    expect_length(Corvane::loadRow(src, 0)$values, samples)
    status <- system2("truncate", c("-s", cut, shQuote(path)))
    expect_identical(status, 0L)
    expect_error(Corvane::loadRow(src, 1), paste0(
      "geno: row 1: ", path, " was cut short while open: now ", cut, " bytes, ", whole,
      " expected; open it again once it is whole"), fixed = TRUE, info = compression)
    # Opened again, the shorter file is what is read: its damage is named.
    expect_error(Corvane::loadRow(src, 1), paste0("geno: "), fixed = TRUE)
  }
})

test_that("index rows that do not describe the file's records are refused", {
  path <- tempPath(".bgen")
  writeBgen(path, 2, 3, vapply(1:4, function(i) bgenVariant(paste0("s", i), paste0("rs", i), "01", 100 * i, "A", "G",
                                                             list(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1))), ""),
            bits = 8)
  bgi <- paste0(path, ".bgi")
  pristine <- tempPath(".bgi")
  file.copy(bgi, pristine)
  startOf <- function(position) {
    out <- system2("sqlite3", c(shQuote(pristine), shQuote(paste0(
      "SELECT file_start_position FROM Variant WHERE position = ", position))), stdout = TRUE)
    out[[1]]
  }
  cases <- list(
    list("UPDATE Variant SET file_start_position = (SELECT file_start_position FROM Variant WHERE position = 100)
          WHERE position = 300",
         paste0("geno: Index file \"", bgi, "\" appears malformed (rows 0 and 2 both place a variant at byte ",
                startOf(100), ")")),
    list("INSERT INTO Variant SELECT * FROM Variant WHERE position = 200",
         paste0("geno: Index file \"", bgi, "\" appears malformed (rows 1 and 2 both place a variant at byte ",
                startOf(200), ")")),
    list("UPDATE Variant SET position = position + 11",
         paste0("geno: row 0: index row 0 of ", bgi, " names 01:111, but the file holds 01:100 there: ",
                "the index may belong to another file")))
  for (case in cases) {
    file.copy(pristine, bgi, overwrite = TRUE)
    indexSql(bgi, case[[1]])
    expect_error(Corvane::loadRows(bgenSourceOf(path, 3), 0:3), case[[2]], fixed = TRUE, info = case[[1]])
  }
  file.copy(pristine, bgi, overwrite = TRUE)
  expect_identical(Corvane::loadRows(bgenSourceOf(path, 3), 0:3)$checkpoint[, "BP"], c("100", "200", "300", "400"))
})

test_that("sample and variant lists from other editors read as their lines", {
  n <- 4
  genos <- c("0120", "2211", "0012")
  ids <- paste0("id", seq_len(n))
  bom <- as.raw(c(0xEF, 0xBB, 0xBF))
  # Writes lines as bytes: an optional byte-order mark, then each line and its end.
  writeText <- function(path, lines, end = "\n", mark = FALSE) {
    bytes <- charToRaw(paste0(paste0(lines, end), collapse = ""))
    writeBin(c(if (mark) bom, bytes), path)
  }
  famLines <- paste("f", ids, 0, 0, 1, -9)
  bimLines <- paste(1, paste0("rs", 1:3), 0, 100 * (1:3), "G", "A", sep = "\t")
  pvarLines <- c("##fileformat=PVARv1.0", "#CHROM\tPOS\tID\tREF\tALT", paste(1, 100 * (1:3), paste0("rs", 1:3), "A", "G",
                                                                           sep = "\t"))
  cases <- list(
    list(name = "psam with a mark", geno = ".pgen", list = ".psam", lines = c("#FID\tIID", paste0("f\t", ids)),
         mark = TRUE, end = "\n"),
    list(name = "fam with a mark", geno = ".bed", list = ".fam", lines = famLines, mark = TRUE, end = "\n"),
    list(name = "fam with CR line ends", geno = ".bed", list = ".fam", lines = famLines, mark = FALSE, end = "\r"),
    list(name = "pgen's fam with CR line ends", geno = ".pgen", list = ".fam", lines = famLines, mark = FALSE,
         end = "\r"),
    list(name = "bim with a mark", geno = ".bed", list = ".bim", lines = bimLines, mark = TRUE, end = "\n"),
    list(name = "bim with CR line ends", geno = ".bed", list = ".bim", lines = bimLines, mark = FALSE, end = "\r"),
    list(name = "pvar with a mark and CRLF", geno = ".pgen", list = ".pvar", lines = pvarLines, mark = TRUE,
         end = "\r\n"))
  for (case in cases) {
    path <- tempPath(case$geno)
    writePgen(path, if (case$geno == ".bed") "bed" else "02", n, vapply(genos, pgenVariant, ""))
    writeText(besideFile(path, case$list), case$lines, case$end, case$mark)
    if (case$list %in% c(".psam", ".fam")) {
      # Samples chosen by ID come from the list: every ID must be found, in its place.
      src <- pgenSourceOf(path, 2, samples = c("id4", "id1"))
      expect_identical(Corvane::loadRow(src, 1)$values, codes(genos[2])[c(4, 1)], info = case$name)
      if (case$list == ".fam" && case$geno == ".bed") {
        # A .bed's .fam gives its sample count: four lines, not one.
        expect_identical(Corvane::loadRow(pgenSourceOf(path, n), 0)$values, codes(genos[1]), info = case$name)
      }
    } else {
      got <- Corvane::loadRows(pgenSourceOf(path, n), 0:2)$checkpoint
      expect_identical(unname(got[, "SNP"]), paste0("rs", 1:3), info = case$name)
      expect_identical(unname(got[, "CHR"]), rep("1", 3), info = case$name)
      expect_identical(unname(got[, "A1"]), rep("G", 3), info = case$name)
      expect_identical(unname(got[, "A2"]), rep("A", 3), info = case$name)
    }
  }
})
