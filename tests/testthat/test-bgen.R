# The "bgen" provider end to end: BGEN files and their .bgi indexes written by
# the project's writers, read through the stand-in host.

bgenSource <- function(path, rowCount, ...) {
  Corvane::dataSource("bgen", Corvane::loadOptions(path), rowCount, sourceName = "geno", ...)
}

# Three samples per variant; probabilities exact in 8 bits and in layout 1.
probSets <- list(
  list(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1)),
  list(c(0.5, 0.5, 0), c(0, 0.5, 0.5), c(0.25, 0.5, 0.25)),
  list(c(0, 0, 1), c(0, 0, 1), c(1, 0, 0)))
dosage <- function(set) vapply(set, function(p) 2 * p[1] + p[2], 0)

variants <- c(
  bgenVariant("snp1", "rs1", "01", 100, "A", "G", probSets[[1]]),
  bgenVariant("snp2", "rs2", "01", 200, "C", "T", probSets[[2]]),
  bgenVariant("snp3", "rs3", "02", 50, "G", "TT", probSets[[3]]))

test_that("dosages and checkpoints load from every layout and compression", {
  cases <- list(
    list(1, "none", NULL), list(1, "zlib", NULL),
    list(2, "none", 8), list(2, "zlib", 16), list(2, "zstd", 8), list(2, "zstd", 16), list(2, "zlib", 13))
  for (case in cases) {
    path <- tempPath(".bgen")
    writeBgen(path, case[[1]], 3, variants, compression = case[[2]], bits = case[[3]])
    src <- bgenSource(path, 3)
    r <- Corvane::loadRows(src, 0:2)
    info <- paste(case, collapse = "/")
    # 8 bits store probabilities to 1/255, which 2 p0 + p1 may sum to 3/510
    tol <- if (identical(case[[3]], 8)) 0.006 else 1e-3
    for (v in 1:3) expect_lt(max(abs(r$values[, v] - dosage(probSets[[v]]))), tol, label = info)
    expect_identical(unname(r$checkpoint[1, ]), c("snp1", "rs1", "01", "100", "G", "A", sprintf("%.8f", 0.5)))
    expect_identical(r$checkpoint[3, c("SNP", "BP", "A1", "A2")], c(SNP = "snp3", BP = "50", A1 = "TT", A2 = "G"))
    expect_identical(Corvane::openCount(src), 1L)
  }
})

test_that("rows follow the index order, not the file order", {
  # The file holds chromosome 02 first; the index orders by chromosome and position.
  path <- tempPath(".bgen")
  writeBgen(path, 2, 3, rev(variants), bits = 16)
  r <- Corvane::loadRows(bgenSource(path, 3), 0:2)
  expect_identical(r$checkpoint[, "SNP"], c("snp1", "snp2", "snp3"))
  expect_equal(r$values[, 1], dosage(probSets[[1]]), tolerance = 1e-4)
})

test_that("consecutive rows stream; any other row reopens", {
  path <- tempPath(".bgen")
  many <- vapply(1:12, function(i) bgenVariant(paste0("s", i), paste0("rs", i), "03", i * 10, "A", "C",
                                              list(c(1, 0, 0), c(0, 1, 0))), "")
  writeBgen(path, 2, 2, many, compression = "zlib", bits = 8)
  src <- bgenSource(path, 2)
  expect_identical(Corvane::numVariants(src), 0L)
  snps <- Corvane::loadRows(src, 0:9)$checkpoint[, "SNP"]
  expect_identical(snps, paste0("s", 1:10))
  expect_identical(Corvane::openCount(src), 1L)
  expect_identical(Corvane::loadRow(src, 3)$checkpoint[["SNP"]], "s4")
  expect_identical(Corvane::openCount(src), 2L)
  expect_identical(Corvane::numVariants(src), 9L)
  mid <- bgenSource(path, 2)
  expect_identical(Corvane::loadRow(mid, 7)$checkpoint[["SNP"]], "s8")
  expect_identical(Corvane::loadRow(mid, 8)$checkpoint[["SNP"]], "s9")
  expect_identical(Corvane::openCount(mid), 1L)
  expect_error(Corvane::loadRow(mid, 12), paste0("geno: ", path, " has no more varients"), fixed = TRUE)
  expect_identical(Corvane::openCount(mid), 2L)
})

test_that("an all-zero layout-1 sample is NA and left out of MAF", {
  path <- tempPath(".bgen")
  writeBgen(path, 1, 3, bgenVariant("a", "rsa", "1", 5, "A", "C", list(c(1, 0, 0), c(0, 1, 0), NULL)),
            compression = "zlib")
  r <- Corvane::loadRow(bgenSource(path, 3), 0)
  expect_identical(r$values, c(2, 1, NA))
  expect_identical(r$checkpoint[["MAF"]], "0.75000000")
})

test_that("errors carry their exact messages and leave the source usable", {
  path <- tempPath(".bgen")
  writeBgen(path, 2, 3, variants, bits = 8)
  wrong <- bgenSource(path, 4, dataLabel = "pheno")
  expect_error(Corvane::loadRow(wrong, 0), paste0("geno: pheno has 4 rows but ", path, " has 3 samples"), fixed = TRUE)
  expect_error(Corvane::loadRow(wrong, 0), "has 4 rows", fixed = TRUE)
  expect_identical(Corvane::openCount(wrong), 0L)
  expect_identical(Corvane::numVariants(wrong), 0L)

  src <- bgenSource(path, 3)
  expect_identical(Corvane::loadRow(src, 2)$checkpoint[["SNP"]], "snp3")
  expect_error(Corvane::loadRow(src, 3), paste0("geno: ", path, " has no more varients"), fixed = TRUE)
  expect_identical(Corvane::loadRow(src, 0)$checkpoint[["SNP"]], "snp1")

  noIndex <- tempPath(".bgen")
  writeBgen(noIndex, 2, 3, variants, header = "index 0")
  expect_error(Corvane::loadRow(bgenSource(noIndex, 3), 0), ".bgi", fixed = TRUE)

  odd <- tempPath(".bgen")
  writeBgen(odd, 2, 3, c(
    bgenVariant("m", "rsm", "1", 1, "A", "C", list(c(1, 0, 0), NULL, c(0, 1, 0))),
    bgenVariant("p", "rsp", "1", 2, "A", "C", list(c(1, 0, 1, 0), c(0, 1, 1, 0), c(1, 0, 0, 1)), "phased=1"),
    bgenVariant("t", "rst", "1", 3, "A", "C", list(c(1, 0, 0, 0, 0, 0), c(0, 1, 0, 0, 0, 0), c(0, 0, 1, 0, 0, 0)),
                "alleles=3"),
    bgenVariant("ok", "rsok", "1", 4, "A", "C", probSets[[1]]),
    bgenVariant("d", "rsd", "1", 5, "A", "C", probSets[[1]], "damage=1")), compression = "zlib")
  s <- bgenSource(odd, 3)
  expect_error(Corvane::loadRow(s, 0), "not implemented", fixed = TRUE)
  expect_error(Corvane::loadRow(s, 1), "set_min_max_ploidy 2 2 4 4, not implemented", fixed = TRUE)
  expect_error(Corvane::loadRow(s, 2), "set_min_max_ploidy 2 2 6 6, not implemented", fixed = TRUE)
  expect_identical(Corvane::loadRow(s, 3)$checkpoint[["SNP"]], "ok")
  expect_error(Corvane::loadRow(s, 4))
  expect_identical(Corvane::loadRow(s, 3)$values, dosage(probSets[[1]]))

  expect_error(Corvane::loadRow(bgenSource(path, 3, type = "ordinal"), 0), "geno: bgen contains a numeric dosage", fixed = TRUE)
  expect_error(Corvane::loadRow(bgenSource(path, 3, columns = 2), 0), "geno: bgen only has 1 column, not 2", fixed = TRUE)
  expect_error(Corvane::dataSource("bgen", Corvane::loadOptions(path, byrow = FALSE), 3),
               "byrow=FALSE is not implemented for bgen format", fixed = TRUE)
})
