# The "pgen" provider end to end: files written by the project's writer, read
# through the stand-in host.

pgenSource <- function(path, rowCount, type = "numeric", ...) {
  Corvane::dataSource("pgen", Corvane::loadOptions(path), rowCount, type = type, sourceName = "geno", ...)
}

genos <- c("012.0", "22110", "0....", "00000", "21012", "11111")

test_that("hard calls load in every storage mode, as doubles and as levels", {
  files <- list(
    bed = function(p) writePgen(p, "bed", 5, vapply(genos, pgenVariant, "")),
    m02 = function(p) writePgen(p, "02", 5, vapply(genos, pgenVariant, "")),
    v0 = function(p) writePgen(p, "10", 5, vapply(genos, pgenVariant, ""), layout = 0),
    v3 = function(p) writePgen(p, "10", 5, vapply(genos, pgenVariant, ""), layout = 3),
    v4 = function(p) writePgen(p, "10", 5, vapply(genos, pgenVariant, ""), layout = 4),
    v8 = function(p) writePgen(p, "10", 5, vapply(genos, pgenVariant, "", kind = "0"), layout = 8))
  for (name in names(files)) {
    path <- tempPath(if (name == "bed") ".bed" else ".pgen")
    files[[name]](path)
    num <- pgenSource(path, 5)
    ord <- pgenSource(path, 5, type = "ordinal")
    got <- Corvane::loadRows(num, seq_along(genos) - 1)$values
    lev <- Corvane::loadRows(ord, seq_along(genos) - 1)$values
    for (v in seq_along(genos)) {
      expect_identical(got[, v], codes(genos[v]), info = paste(name, v))
      expect_identical(lev[, v], as.integer(codes(genos[v]) + 1), info = paste(name, v))
    }
    expect_identical(Corvane::numVariants(num), length(genos))
  }
})

test_that("a hand-made .bed record is converted from PLINK 1 codes", {
  # One variant, four samples: codes 00, 01, 10, 11 from the low bits up.
  path <- tempPath(".bed")
  writeBin(as.raw(c(0x6c, 0x1b, 0x01, 0xe4)), path)
  src <- pgenSource(path, 4)
  expect_identical(Corvane::loadRow(src, 0)$values, c(2, NA, 1, 0))
  ord <- pgenSource(path, 4, type = "ordinal")
  expect_identical(Corvane::loadRow(ord, 0)$values, c(3L, NA, 2L, 1L))
})

test_that("dosages load in every dosage form and in the fixed-width dosage modes", {
  # 24 samples, so that a dosage list may name three. Samples 2 and 4 have a
  # hard call only, sample 5 nothing at all.
  g <- paste0("1201.", strrep("2", 19))
  d <- c(8192, NA, 16384, NA, NA, rep(NA, 18), 0)
  expected <- c(0.5, 2, 1, 1, NA, rep(2, 18), 0)
  for (form in c("1", "2", "3")) {
    path <- tempPath(".pgen")
    writePgen(path, "10", 24, c(pgenVariant(strrep("0", 24)), pgenVariant(g, dosage = form, dosages = d)),
              layout = 4)
    src <- pgenSource(path, 24)
    expect_identical(Corvane::loadRow(src, 1)$values, expected, info = form)
    expect_identical(Corvane::loadRow(src, 0)$values, rep(0, 24), info = form)
  }
  for (mode in c("03", "04")) {
    path <- tempPath(".pgen")
    writePgen(path, mode, 5, pgenVariant("1201.", dosage = "fixed", dosages = c(8192, 32768, 16384, 0, NA)))
    expect_identical(Corvane::loadRow(pgenSource(path, 5), 0)$values, c(0.5, 2, 1, 0, NA), info = mode)
  }
})

test_that("rows load in any order, LD-compressed records included, with one opening", {
  set.seed(3)
  n <- 40
  samples <- 70
  base <- paste(sample(c("0", "1", "2", "."), samples, TRUE), collapse = "")
  gs <- character(n)
  kinds <- character(n)
  inverted <- chartr("02", "20", base)
  for (v in seq_len(n)) {
    kinds[v] <- if (v %% 10 == 1) "0" else if (v %% 3 == 0) "3" else "2"
    # kind 3 records differ from the inverted base, kind 2 from the base itself
    ch <- strsplit(if (kinds[v] == "3") inverted else base, "")[[1]]
    flip <- sample(samples, 3)
    ch[flip] <- sample(c("0", "1", "2", "."), 3, TRUE)
    gs[v] <- paste(ch, collapse = "")
  }
  path <- tempPath(".pgen")
  writePgen(path, "10", samples, mapply(pgenVariant, gs, kinds), layout = 0)
  src <- pgenSource(path, samples)
  expect_identical(Corvane::numVariants(src), 0L)
  order <- sample(n) - 1
  got <- Corvane::loadRows(src, order)$values
  for (i in seq_along(order)) expect_identical(got[, i], codes(gs[order[i] + 1]), info = order[i])
  again <- Corvane::loadRows(src, rev(order))$values
  expect_identical(again, got[, rev(seq_along(order))])
  expect_identical(Corvane::openCount(src), 1L)
  expect_identical(Corvane::numVariants(src), as.integer(n))
})

test_that("MAF is the alternate-allele frequency, written only when wanted", {
  path <- tempPath(".pgen")
  writePgen(path, "02", 3, c(pgenVariant("01."), pgenVariant("..."), pgenVariant("222")))
  ord <- pgenSource(path, 3, type = "ordinal")
  r <- Corvane::loadRow(ord, 0)
  expect_identical(r$values, c(1L, 2L, NA))
  expect_identical(r$checkpoint[["MAF"]], "0.25000000")
  expect_match(Corvane::loadRow(ord, 1)$checkpoint[["MAF"]], "nan", ignore.case = TRUE)
  num <- pgenSource(path, 3, hostCheckpoints = "fit")
  expect_identical(Corvane::loadRow(num, 2)$checkpoint, c(fit = "host", MAF = "1.00000000"))
  quiet <- pgenSource(path, 3, checkpoint = FALSE)
  expect_null(Corvane::loadRow(quiet, 0)$checkpoint)
  expect_identical(Corvane:::checkpointStrings(quiet), c(MAF = ""))
})

test_that("errors carry their exact messages and leave the source usable", {
  path <- tempPath(".pgen")
  writePgen(path, "02", 5, vapply(genos, pgenVariant, ""))
  src <- pgenSource(path, 5)
  expect_error(Corvane::loadRow(src, 6), "geno: out of data (record 7 requested but only 6 in file)", fixed = TRUE)
  expect_error(Corvane:::loadRowAnyInt(src, -1), "geno: out of data (record 0 requested but only 6 in file)", fixed = TRUE)
  expect_identical(Corvane::loadRow(src, 5)$values, rep(1, 5))

  wrong <- pgenSource(path, 4)
  expect_error(Corvane::loadRow(wrong, 0), paste0(
    "geno: PgfiInitPhase1(", path, ") Error: PgfiInitPhase1() was called with raw_sample_ct == 4, but ",
    path, " contains 5 samples.\n"), fixed = TRUE)
  expect_identical(Corvane::numVariants(wrong), 0L)

  two <- pgenSource(path, 5, type = "ordinal", levels = c("a", "b"))
  expect_error(Corvane::loadRow(two, 0), "geno: pgen files contain data with 3 levels (not 2)", fixed = TRUE)
  expect_identical(Corvane::openCount(two), 1L)

  cols <- pgenSource(path, 5, columns = 2)
  expect_error(Corvane::loadRow(cols, 0), "geno: pgen only has 1 column, not 2", fixed = TRUE)
})

test_that("a failed opening opens again on the next load", {
  path <- tempPath(".pgen")
  src <- pgenSource(path, 5)
  expect_error(Corvane::loadRow(src, 0), paste0(
    "geno: PgfiInitPhase1(", path, ") Error: Failed to open ", path, " : No such file or directory.\n"),
    fixed = TRUE)
  expect_identical(Corvane::openCount(src), 0L)
  writePgen(path, "02", 5, vapply(genos, pgenVariant, ""))
  expect_identical(Corvane::loadRow(src, 1)$values, codes(genos[2]))
  expect_identical(Corvane::openCount(src), 1L)
})

test_that("a file with stored allele counts and a malformed record are refused", {
  path <- tempPath(".pgen")
  writePgen(path, "10", 5, vapply(genos, pgenVariant, ""), layout = 0, header = "allele_counts 1")
  src <- pgenSource(path, 5)
  expect_error(Corvane::loadRow(src, 0), paste0("geno: PgfiInitPhase2(", path, ") Error: "), fixed = TRUE)

  # A kind-4 difflist whose count claims more entries than the record holds.
  bad <- tempPath(".pgen")
  writePgen(bad, "10", 16, c(pgenVariant("0000000000000000"), "raw 4 7f"), layout = 0)
  b <- pgenSource(bad, 16)
  expect_error(Corvane::loadRow(b, 1), "geno: read_dosages(varient 1) error code 6", fixed = TRUE)
  o <- pgenSource(bad, 16, type = "ordinal")
  expect_error(Corvane::loadRow(o, 1), "geno: read(varient 1) error code 6", fixed = TRUE)
  expect_identical(Corvane::loadRow(o, 0)$values, rep(1L, 16))
})
