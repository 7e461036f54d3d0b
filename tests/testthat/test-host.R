# The stand-in host's own checks and its guard: settings and rows are refused
# before anything loads, every error comes whole and only after the C++ work
# has returned, and values load straight into the result.

hostGenos <- c("012.0", "22110", "0....", "00000", "21012", "11111")

hostPgen <- function() {
  path <- tempPath(".pgen")
  writePgen(path, "02", 5, vapply(hostGenos, pgenVariant, ""))
  path
}

hostBgen <- function(path = tempPath(".bgen"), snps = c("snp1", "snp2", "snp3"), index = TRUE) {
  probs <- list(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1))
  writeBgen(path, 2, 3, c(bgenVariant(snps[1], "rs1", "01", 100, "A", "G", probs),
                          bgenVariant(snps[2], "rs2", "01", 200, "C", "T", rev(probs)),
                          bgenVariant(snps[3], "rs3", "02", 50, "G", "T", probs)),
            bits = 16, header = if (!index) "index 0")
  path
}

test_that("settings that are not counts or names are refused before any provider is made", {
  path <- hostPgen()
  make <- function(...) Corvane::dataSource("pgen", Corvane::loadOptions(path), sourceName = "geno", ...)
  counts <- "must be one whole number from 0 to 2147483647, not "
  cases <- list(
    list(list(rowCount = 0.5), paste0("geno: rowCount ", counts, "0.5")),
    list(list(rowCount = 4.999999), paste0("geno: rowCount ", counts, "4.999999")),
    list(list(rowCount = NA), paste0("geno: rowCount ", counts, "a logical value")),
    list(list(rowCount = NA_real_), paste0("geno: rowCount ", counts, "NA")),
    list(list(rowCount = NaN), paste0("geno: rowCount ", counts, "NaN")),
    list(list(rowCount = -1L), paste0("geno: rowCount ", counts, "-1")),
    list(list(rowCount = 2^31), paste0("geno: rowCount ", counts, "2147483648")),
    list(list(rowCount = Inf), paste0("geno: rowCount ", counts, "Inf")),
    list(list(rowCount = TRUE), paste0("geno: rowCount ", counts, "a logical value")),
    list(list(rowCount = "5"), paste0("geno: rowCount ", counts, "a character value")),
    list(list(rowCount = c(5, 5)), paste0("geno: rowCount ", counts, "2 values")),
    list(list(rowCount = 5, columns = 1.5), paste0("geno: columns ", counts, "1.5")),
    list(list(rowCount = 5, dataLabel = ""), "geno: dataLabel must be one string, not empty and not NA"),
    list(list(rowCount = 5, dataLabel = character()), "geno: dataLabel must be one string, not empty and not NA"),
    list(list(rowCount = 5, dataLabel = NA_character_), "geno: dataLabel must be one string, not empty and not NA"))
  for (case in cases) {
    expect_error(do.call(make, case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  for (name in list("", character(), NA_character_, c("a", "b"))) {
    expect_error(Corvane::dataSource("pgen", Corvane::loadOptions(path), 5, sourceName = name),
                 "dataSource: sourceName must be one string, not empty and not NA", fixed = TRUE)
  }
  # Whole doubles are counts like integers.
  expect_identical(Corvane::loadRow(make(rowCount = 5, columns = 1), 1)$values, codes(hostGenos[2]))
})

test_that("rows that are not row numbers are refused before anything loads", {
  src <- Corvane::dataSource("pgen", Corvane::loadOptions(hostPgen()), 5, sourceName = "geno")
  cases <- list(
    list(NA, "geno: rows must be whole numbers from 0, not a logical vector"),
    list(TRUE, "geno: rows must be whole numbers from 0, not a logical vector"),
    list("1", "geno: rows must be whole numbers from 0, not a character vector"),
    list(list(1), "geno: rows must be whole numbers from 0, not a list vector"),
    list(NA_integer_, "geno: rows[1] is NA, not a row number (a whole number from 0)"),
    list(c(0, NA_real_), "geno: rows[2] is NA, not a row number (a whole number from 0)"),
    list(c(1, 2, -1), "geno: rows[3] is -1, not a row number (a whole number from 0)"),
    list(0.5, "geno: rows[1] is 0.5, not a row number (a whole number from 0)"),
    list(c(0, 1e-9), "geno: rows[2] is 1e-09, not a row number (a whole number from 0)"),
    list(NaN, "geno: rows[1] is NaN, not a row number (a whole number from 0)"),
    list(2^31, "geno: rows[1] is 2147483648, not a row number (a whole number from 0)"))
  for (case in cases) {
    expect_error(Corvane::loadRows(src, case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
    expect_error(Corvane::loadRow(src, case[[1]][length(case[[1]])]), "geno: rows", fixed = TRUE)
  }
  expect_identical(Corvane::openCount(src), 0L)
  # Whole doubles are rows like integers, and the source works after every refusal.
  expect_identical(Corvane::loadRows(src, c(4, 0))$values, Corvane::loadRows(src, c(4L, 0L))$values)
  expect_identical(dim(Corvane::loadRows(src, integer())$values), c(5L, 0L))
})

test_that("loadRows writes each row into its own column, the same as loadRow", {
  path <- hostPgen()
  rows <- c(5, 0, 2, 2, 1, 5, 3, 4)
  for (type in c("numeric", "ordinal")) {
    src <- Corvane::dataSource("pgen", Corvane::loadOptions(path), 5, type = type, sourceName = "geno")
    r <- Corvane::loadRows(src, rows)
    one <- lapply(rows, function(row) Corvane::loadRow(src, row))
    expect_identical(r$values, do.call(cbind, lapply(one, `[[`, "values")), info = type)
    expect_identical(unname(r$checkpoint[, "MAF"]), vapply(one, function(x) x$checkpoint[["MAF"]], ""))
    # A failure part way leaves the earlier columns' source intact and usable.
    expect_error(Corvane::loadRows(src, c(0, 1, 6, 2)), "(out of data (record 7 requested", fixed = TRUE)
    expect_identical(Corvane::loadRows(src, rows)$values, r$values, info = type)
  }
  bg <- Corvane::dataSource("bgen", Corvane::loadOptions(hostBgen()), 3, sourceName = "geno")
  all <- Corvane::loadRows(bg, 0:2)$values
  expect_equal(unname(all), cbind(c(2, 1, 0), c(0, 1, 2), c(2, 1, 0)), tolerance = 1e-4)
  expect_identical(Corvane::loadRows(bg, c(2, 0, 1))$values, all[, c(3, 1, 2)])
})

test_that("a variant id holding a NUL byte is refused with its row and checkpoint", {
  path <- hostBgen(snps = c("snp1", "snpQ2", "snp3"))
  bytes <- readBin(path, "raw", file.size(path))
  at <- grepRaw("snpQ2", bytes, fixed = TRUE)
  expect_length(at, 1)
  bytes[at + 3] <- as.raw(0)
  writeBin(bytes, path)
  src <- Corvane::dataSource("bgen", Corvane::loadOptions(path), 3, sourceName = "geno")
  for (i in 1:20) {
    expect_error(Corvane::loadRows(src, 0:2),
                 paste0("geno: the checkpoint SNP of row 1 of ", path, " holds a NUL byte"), fixed = TRUE)
  }
  expect_error(Corvane:::checkpointStrings(src), "geno: the checkpoint SNP holds a NUL byte", fixed = TRUE)
  expect_identical(unname(Corvane::loadRows(src, 2)$checkpoint[, "SNP"]), "snp3")
  quiet <- Corvane::dataSource("bgen", Corvane::loadOptions(path), 3, checkpoint = FALSE)
  expect_equal(unname(Corvane::loadRows(quiet, 0:2)$values[, 2]), c(0, 1, 2), tolerance = 1e-4)
})

test_that("a row count far beyond the file is refused by the provider before any buffer is filled", {
  big <- 2^31 - 1
  pgPath <- hostPgen()
  pg <- Corvane::dataSource("pgen", Corvane::loadOptions(pgPath), big, sourceName = "geno")
  expect_error(Corvane::loadRow(pg, 0), paste0("(PgfiInitPhase1(", pgPath, ") Error: "), fixed = TRUE)
  pg <- Corvane::dataSource("pgen", Corvane::loadOptions(pgPath), 1e9, sourceName = "geno")
  expect_error(Corvane::loadRow(pg, 0), "raw_sample_ct == 1000000000, but", fixed = TRUE)
  bgPath <- hostBgen()
  bg <- Corvane::dataSource("bgen", Corvane::loadOptions(bgPath), big, sourceName = "geno")
  err <- tryCatch(Corvane::loadRow(bg, 0), error = conditionMessage)
  expect_match(err, "^geno: ")
  expect_match(err, "2147483647", fixed = TRUE)
  expect_match(err, bgPath, fixed = TRUE)
  expect_identical(Corvane::loadRow(Corvane::dataSource("bgen", Corvane::loadOptions(bgPath), 3), 0)$values,
                   c(2, 1, 0))
})

test_that("index files that cannot serve say why, with SQLite's message and the index path", {
  # Each case changes the good index (keep = TRUE) or puts something else in its place.
  exec <- function(sql) function(bgi) runWriter("tarvex-bgi-exec", bgi, sql)
  cases <- list(
    list("not SQLite", FALSE, function(bgi) writeLines(strrep("plain text, not an SQLite database. ", 4), bgi),
         "db::StatementPreparationError: file is not a database (database \"%s\""),
    list("no Variant table", TRUE, exec("ALTER TABLE Variant RENAME TO Other;"),
         "db::StatementPreparationError: no such table: Variant (database \"%s\""),
    list("endless view", TRUE, exec(c(
      "ALTER TABLE Variant RENAME TO Real;",
      "CREATE VIEW Variant AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n)",
      "SELECT 'c' AS chromosome, i AS position, 'r' AS rsid, 'A' AS allele1, 'G' AS allele2,",
      "i AS file_start_position, 1 AS size_in_bytes FROM n;")),
      "Index file \"%s\" appears malformed (\"Variant\" is a view, not a table)"),
    list("device", FALSE, function(bgi) file.symlink("/dev/zero", bgi),
         "Could not open the index file \"%s\": it is not a regular file"),
    # Opening a FIFO for reading would wait for a writer.
    list("FIFO", FALSE, function(bgi) system2("mkfifo", shQuote(bgi)),
         "Could not open the index file \"%s\": it is not a regular file"),
    list("directory", FALSE, dir.create, "Could not open the index file \"%s\": it is not a regular file"),
    list("missing", FALSE, function(bgi) NULL, "Could not open the index file \"%s\": No such file or directory"))
  for (case in cases) {
    path <- hostBgen()
    bgi <- paste0(path, ".bgi")
    if (!case[[2]]) unlink(bgi)
    case[[3]](bgi)
    src <- Corvane::dataSource("bgen", Corvane::loadOptions(path), 3, sourceName = "geno")
    err <- tryCatch(Corvane::loadRow(src, 0), error = conditionMessage)
    # SQLite names the database by its absolute path.
    shown <- if (startsWith(case[[4]], "db::")) normalizePath(bgi) else bgi
    expect_match(err, sprintf(case[[4]], shown), fixed = TRUE, info = case[[1]])
    expect_identical(Corvane::openCount(src), 0L)
  }
})

test_that("a relative index path is found from the working directory, whatever its characters", {
  dir <- tempfile("tarvex-cwd-")
  dir.create(dir)
  old <- setwd(dir)
  on.exit(setwd(old))
  # "C:" passes for a drive letter, "?" and "#" end a URI's path, "%" starts an escape.
  for (path in c("C:/tiny.bgen", "a b/we?i#r%41d.bgen", "C:x.bgen")) {
    dir.create(dirname(path), showWarnings = FALSE)
    hostBgen(path)
    src <- Corvane::dataSource("bgen", Corvane::loadOptions(path), 3, sourceName = "geno")
    expect_identical(unname(Corvane::loadRows(src, 0:2)$checkpoint[, "SNP"]), c("snp1", "snp2", "snp3"),
                     info = path)
  }
})

test_that("a message of thousands of characters reaches R whole", {
  # Nested directories make a path of about 3,300 characters.
  dir <- do.call(file.path, as.list(c(tempfile("tarvex-long-"), rep(strrep("d", 200), 16))))
  dir.create(dir, recursive = TRUE)
  # (Too long a path for SQLite to open, so the writer makes no index.)
  path <- hostBgen(file.path(dir, "x.bgen"), index = FALSE)
  bgi <- paste0(path, ".bgi")
  dir.create(bgi)
  src <- Corvane::dataSource("bgen", Corvane::loadOptions(path), 3, sourceName = "geno")
  err <- tryCatch(Corvane::loadRow(src, 0), error = function(e) e)
  expect_s3_class(err, "corvaneError")
  expect_gt(nchar(conditionMessage(err)), 3000)
  expect_match(conditionMessage(err), paste0(bgi, "\": it is not a regular file"), fixed = TRUE)
})

test_that("loadRows names its rows by the provider's samples and its columns by the SNP checkpoint", {
  # The host's own probe provider, which names its rows by the options' samples.
  ids <- c("p1", "p2", "p3")
  probe <- Corvane::dataSource("corvane-probe", Corvane::loadOptions("probe", samples = ids), 3)
  r <- Corvane::loadRows(probe, c(4, 1))
  expect_identical(dimnames(r$values), list(ids, c("v4", "v1")))
  expect_identical(unname(r$values[, 2]), c(1, 1, 1))
  # No sample list: columns named, rows not; no checkpoints: no column names either.
  bare <- Corvane::loadRows(Corvane::dataSource("corvane-probe", Corvane::loadOptions("probe"), 3), 2)$values
  expect_identical(dimnames(bare), list(NULL, "v2"))
  quiet <- Corvane::dataSource("corvane-probe", Corvane::loadOptions("probe", samples = ids), 3,
                              checkpoint = FALSE)
  expect_identical(dimnames(Corvane::loadRows(quiet, 0:1)$values), list(ids, NULL))
  # Names the caller gives take the place of both, and are checked before anything loads.
  given <- Corvane::loadRows(probe, c(2, 0), rowNames = c("x", "y", "z"), variantNames = c("a", "b", "c"))$values
  expect_identical(dimnames(given), list(c("x", "y", "z"), c("c", "a")))
  cases <- list(
    list(list(rowNames = c("x", "y")), "geno: rowNames must be NULL or 3 strings, one per row"),
    list(list(rowNames = 1:3), "geno: rowNames must be NULL or 3 strings, one per row"),
    list(list(variantNames = 1:5), "geno: variantNames must be NULL or strings, one per variant"),
    list(list(variantNames = c("a", "b")), "geno: variantNames holds 2 names, so it does not name row 2"))
  named <- Corvane::dataSource("corvane-probe", Corvane::loadOptions("probe"), 3, sourceName = "geno")
  for (case in cases) {
    err <- tryCatch(do.call(Corvane::loadRows, c(list(named, c(0, 2)), case[[1]])), error = function(e) e)
    expect_s3_class(err, "corvaneInputError")
    expect_identical(conditionMessage(err), case[[2]], info = deparse(case[[1]]))
  }
  # The providers' SNP names the columns too.
  bg <- Corvane::dataSource("bgen", Corvane::loadOptions(hostBgen()), 3)
  expect_identical(colnames(Corvane::loadRows(bg, c(2, 0))$values), c("snp3", "snp1"))
  pg <- Corvane::dataSource("pgen", Corvane::loadOptions(hostPgen()), 5)
  expect_null(colnames(Corvane::loadRows(pg, 0:1)$values))  # no .pvar beside it
})

test_that("type must be numeric or ordinal", {
  path <- hostPgen()
  for (type in list("numric", "Numeric", "", NA_character_, c("numeric", "ordinal"), 1, NULL)) {
    err <- tryCatch(Corvane::dataSource("pgen", Corvane::loadOptions(path), 5, type = type, sourceName = "geno"),
                    error = function(e) e)
    expect_s3_class(err, "corvaneInputError")
    expect_match(conditionMessage(err), "geno: type must be \"numeric\" (dosages) or \"ordinal\" (hard calls), not ",
                 fixed = TRUE, info = deparse(type))
  }
  ord <- Corvane::dataSource("pgen", Corvane::loadOptions(path), 5, type = "ordinal")
  expect_identical(Corvane::loadRow(ord, 1)$values, c(3L, 3L, 2L, 2L, 1L))
})

test_that("the host's failures are conditions by kind, and an unknown kind lists the registered ones", {
  path <- hostPgen()
  src <- Corvane::dataSource("pgen", Corvane::loadOptions(path), 5)
  closed <- Corvane::dataSource("pgen", Corvane::loadOptions(path), 5)
  Corvane::closeSource(closed)
  cases <- list(
    list(quote(Corvane::loadRows(closed, 0)), "corvaneInputError"),
    list(quote(Corvane::numVariants(closed)), "corvaneInputError"),
    list(quote(Corvane::loadRows("src", 0)), "corvaneInputError"),
    list(quote(Corvane::dataSource("pgen", Corvane::loadOptions(path), -1)), "corvaneInputError"),
    list(quote(Corvane::dataSource("pgen", Corvane::loadOptions(path), 5, sourceName = "")), "corvaneInputError"),
    list(quote(Corvane::loadRows(src, -1)), "corvaneInputError"),
    list(quote(Corvane::dataSource("bed", Corvane::loadOptions(path), 5)), "corvaneInputError"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, case[[2]])
    expect_s3_class(err, "corvaneError")
    expect_identical(conditionCall(err), case[[1]])
  }
  err <- tryCatch(Corvane::dataSource("bed", Corvane::loadOptions(path), 5), error = conditionMessage)
  expect_match(err, "dataSource: no data provider of kind 'bed' is registered (registered kinds: \"pgen\" \"bgen\"",
               fixed = TRUE)
  expect_match(err, "; .bed files are read by \"pgen\"", fixed = TRUE)
  expect_false(grepl("are read by", tryCatch(Corvane::dataSource("vcff", Corvane::loadOptions(path), 5),
                                             error = conditionMessage)))
  # A provider's failure of no stated kind is a corvaneError still.
  expect_s3_class(tryCatch(Corvane::loadRow(src, 99), error = function(e) e), "corvaneError")
})

test_that("print shows the kind, the path and the rows", {
  path <- hostPgen()
  src <- Corvane::dataSource("pgen", Corvane::loadOptions(path), 5)
  expect_identical(capture.output(print(src)), paste0("<CorvaneSource> pgen: ", path, ", 5 rows"))
  Corvane::closeSource(src)
  expect_identical(capture.output(print(src)), "<CorvaneSource> (closed)")
})
