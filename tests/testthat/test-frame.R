# The provider contract, through the stand-in host: registration, options,
# checkpoint names, cloning and destruction. No genotype file is opened here.

setClass("PathOnly", representation(path = "ANY"))
setClass("ByrowOnly", representation(byrow = "ANY"))

test_that("loading registers the pgen, the bgen and then the vcf prototype", {
  regs <- Corvane::registrations()
  expect_equal(regs$kind, c("pgen", "bgen", "vcf"))
  expect_identical(regs$version, rep(0.3091921037994325, 3))
  expect_equal(length(unique(regs$baseSize)), 1)
  expect_gt(regs$baseSize[1], 0)
})

test_that("the host refuses a wrong version or base size and says which", {
  expect_error(Corvane:::registerForTest(0.5), "interface version 0.5 is not the host's", fixed = TRUE)
  expect_error(Corvane:::registerForTest(0.3091921037994325, 3L), "base record size 3 differs", fixed = TRUE)
  expect_equal(nrow(Corvane::registrations()), 3)
})

# What every provider kind shares (a fresh source, the path option, Rcpp's
# messages) is tested for each kind in test-contract.R.
test_that("each provider names its checkpoint columns after the host's", {
  pg <- Corvane::dataSource("pgen", Corvane::loadOptions("a"), 2)
  expect_equal(Corvane::checkpointNames(pg), "MAF")
  bg <- Corvane::dataSource("bgen", Corvane::loadOptions("a"), 2, hostCheckpoints = c("fit", "se"))
  expect_equal(Corvane::checkpointNames(bg), c("fit", "se", "SNP", "RSID", "CHR", "BP", "A1", "A2", "MAF"))
})

test_that("an options object without a path slot fails with Rcpp's message; pgen reads no other slot", {
  for (kind in c("pgen", "bgen")) {
    expect_error(Corvane::dataSource(kind, new("ByrowOnly", byrow = TRUE), 1),
                 "No such slot: path.", fixed = TRUE)
  }
  expect_silent(Corvane::dataSource("pgen", new("PathOnly", path = "a"), 1))
})

test_that("bgen reads byrow first and refuses FALSE", {
  opts <- function(byrow) Corvane::loadOptions("g.bgen", byrow = byrow)
  expect_error(Corvane::dataSource("bgen", opts(FALSE), 1),
               "byrow=FALSE is not implemented for bgen format", fixed = TRUE)
  expect_error(Corvane::dataSource("bgen", opts(c(TRUE, TRUE)), 1),
               "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(Corvane::dataSource("bgen", new("PathOnly", path = "a"), 1),
               "No such slot: byrow.", fixed = TRUE)
  expect_error(Corvane::dataSource("bgen", new("ByrowOnly", byrow = FALSE), 1),
               "byrow=FALSE is not implemented for bgen format", fixed = TRUE)
  for (ok in list(TRUE, NA, 1L, 2.5)) {
    src <- Corvane::dataSource("bgen", opts(ok), 1)
    expect_identical(Corvane:::providerFields(src)$genotypePath, "g.bgen")
  }
})

test_that("the column checks come before any file is opened", {
  pg <- Corvane::dataSource("pgen", Corvane::loadOptions("none.pgen"), 3, columns = 2, sourceName = "s1")
  expect_error(Corvane::loadRow(pg, 0), "s1: none.pgen: pgen only has 1 column, not 2", fixed = TRUE)
  expect_error(Corvane::loadRow(pg, 0), "s1: none.pgen: pgen only has 1 column, not 2", fixed = TRUE)
  bg <- Corvane::dataSource("bgen", Corvane::loadOptions("none.bgen"), 3, columns = 0, sourceName = "s2")
  expect_error(Corvane::loadRow(bg, 0), "s2: none.bgen: bgen only has 1 column, not 0", fixed = TRUE)
  bo <- Corvane::dataSource("bgen", Corvane::loadOptions("none.bgen"), 3, type = "ordinal", sourceName = "s3")
  expect_error(Corvane::loadRow(bo, 5), "(bgen contains a numeric dosage)", fixed = TRUE)
  expect_identical(Corvane::openCount(bo), 0L)
})

test_that("clones start empty and destruction skips null buffers", {
  a <- Corvane::dataSource("pgen", Corvane::loadOptions("first/a.pgen"), 5)
  b <- Corvane::dataSource("pgen", Corvane::loadOptions("b.pgen"), 5)
  expect_identical(Corvane:::providerFields(b)$genotypePath, "b.pgen")
  Corvane:::addNullBuffers(a, 2)
  expect_identical(Corvane:::providerFields(a)$valueBuffers, 3L)
  Corvane::closeSource(a)
  expect_error(Corvane::numVariants(a), "closed")
  rm(b)
  gc()
  expect_identical(Corvane:::providerFields(Corvane::dataSource("bgen", Corvane::loadOptions("z"), 1))$nextRow, 0L)
})
