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
  expect_equal(unname(r$values[, 1]), dosage(probSets[[1]]), tolerance = 1e-4)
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
  expect_error(Corvane::loadRow(mid, 12), paste0(
    "geno: ", path, ": row 12 is past the last variant: the file has 12 variants, rows 0 to 11 (", path,
    " has no more varients)"), fixed = TRUE)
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
  noIndex <- tempPath(".bgen")
  writeBgen(noIndex, 2, 3, variants, header = "index 0")
  odd <- tempPath(".bgen")
  writeBgen(odd, 2, 3, c(
    bgenVariant("m", "rsm", "1", 1, "A", "C", list(c(1, 0, 0), NULL, c(0, 1, 0))),
    bgenVariant("p", "rsp", "1", 2, "A", "C", list(c(1, 0, 1, 0), c(0, 1, 1, 0), c(1, 0, 0, 1)), "phased=1"),
    bgenVariant("t", "rst", "1", 3, "A", "C", list(c(1, 0, 0, 0, 0, 0), c(0, 1, 0, 0, 0, 0), c(0, 0, 1, 0, 0, 0)),
                "alleles=3"),
    bgenVariant("ok", "rsok", "1", 4, "A", "C", probSets[[1]]),
    bgenVariant("d", "rsd", "1", 5, "A", "C", probSets[[1]], "damage=1")), compression = "zlib")
  wrong <- bgenSource(path, 4, dataLabel = "pheno")
  src <- bgenSource(path, 3)
  s <- bgenSource(odd, 3)
  nothing <- function() NULL
  # In order: what loads before the refusal, the refusal (message NULL: any
  # error), and what the same source still loads after it.
  cases <- list(
    list(name = "row count other than the file's samples", before = nothing,
         refused = function() Corvane::loadRow(wrong, 0),
         message = paste0("geno: rowCount is 4, but ", path, " has 3 samples: pass 3, or choose samples with ",
                          "samples= (pheno has 4 rows but ", path, " has 3 samples)"),
         after = function() {
           expect_error(Corvane::loadRow(wrong, 0), "has 4 rows", fixed = TRUE)
           expect_identical(Corvane::openCount(wrong), 0L)
           expect_identical(Corvane::numVariants(wrong), 0L)
         }),
    list(name = "a row past the last variant",
         before = function() expect_identical(Corvane::loadRow(src, 2)$checkpoint[["SNP"]], "snp3"),
         refused = function() Corvane::loadRow(src, 3),
         message = paste0("geno: ", path, ": row 3 is past the last variant: the file has 3 variants, rows 0 to 2 (",
                          path, " has no more varients)"),
         after = function() expect_identical(Corvane::loadRow(src, 0)$checkpoint[["SNP"]], "snp1")),
    list(name = "no index", before = nothing, refused = function() Corvane::loadRow(bgenSource(noIndex, 3), 0),
         message = ".bgi", after = nothing),
    list(name = "three alleles",
         before = function() {
           expect_identical(Corvane::loadRow(s, 0)$values, c(2, NA, 1))
           expect_identical(Corvane::loadRow(s, 1)$values, c(2, 1, 1))
         },
         refused = function() Corvane::loadRow(s, 2),
         message = paste0("geno: ", odd, ": variant t at position 3: 3 alleles"),
         after = function() expect_identical(Corvane::loadRow(s, 3)$checkpoint[["SNP"]], "ok")),
    list(name = "a damaged block", before = nothing, refused = function() Corvane::loadRow(s, 4), message = NULL,
         after = function() expect_identical(Corvane::loadRow(s, 3)$values, dosage(probSets[[1]]))),
    list(name = "an ordinal column", before = nothing,
         refused = function() Corvane::loadRow(bgenSource(path, 3, type = "ordinal"), 0),
         message = paste0("geno: ", path, ": an ordinal column cannot be filled from a BGEN file, which stores ",
                          "dosages: use type \"numeric\" (bgen contains a numeric dosage)"), after = nothing),
    list(name = "two columns", before = nothing,
         refused = function() Corvane::loadRow(bgenSource(path, 3, columns = 2), 0),
         message = paste0("geno: ", path, ": bgen only has 1 column, not 2"), after = nothing),
    list(name = "byrow = FALSE", before = nothing,
         refused = function() Corvane::dataSource("bgen", Corvane::loadOptions(path, byrow = FALSE), 3,
                                                  sourceName = "geno"),
         message = "geno: byrow=FALSE is not implemented for bgen format", after = nothing),
    list(name = "options that are no S4 object", before = nothing,
         refused = function() Corvane::dataSource("bgen", list(path = path), 3, sourceName = "geno"),
         message = "geno: Not an S4 object.", after = nothing))
  for (case in cases) {
    case$before()
    if (is.null(case$message)) {
      expect_error(case$refused(), info = case$name)
    } else {
      expect_error(case$refused(), case$message, fixed = TRUE, info = case$name)
    }
    case$after()
  }
})

test_that("layout-2 samples flagged missing are NA and left out of MAF", {
  # Probabilities exact at 1 bit: certain genotypes only.
  probs <- list(c(1, 0, 0), NULL, c(0, 1, 0), NULL, c(0, 0, 1))
  for (case in list(list(1, "none"), list(8, "zlib"), list(16, "zstd"), list(16, "none"))) {
    path <- tempPath(".bgen")
    writeBgen(path, 2, 5, c(bgenVariant("m1", "rs1", "01", 10, "A", "G", probs),
                            bgenVariant("m2", "rs2", "01", 20, "A", "G", rev(probs)),
                            bgenVariant("m3", "rs3", "01", 30, "A", "G", rep(list(NULL), 5))),
              compression = case[[2]], bits = case[[1]])
    r <- Corvane::loadRows(bgenSource(path, 5), 0:2)
    info <- paste(case, collapse = "/")
    expect_identical(unname(r$values[, 1]), c(2, NA, 1, NA, 0), label = info)
    expect_identical(unname(r$values[, 2]), c(0, NA, 1, NA, 2), label = info)
    expect_identical(unname(r$values[, 3]), rep(NA_real_, 5), label = info)
    expect_identical(unname(r$checkpoint[1:2, "MAF"]), rep("0.50000000", 2), label = info)
  }
})

test_that("a phased sample loads the dosage of its unphased equivalent", {
  # Haplotype probabilities of the first allele; the unphased genotype
  # probabilities of the same two haplotypes.
  haps <- list(c(1, 1), c(1, 0), c(0, 1), c(0, 0), c(0.2, 0.6), c(0.75, 0.5), c(0.1, 1))
  phased <- lapply(haps, function(h) c(h[1], 1 - h[1], h[2], 1 - h[2]))
  unphased <- lapply(haps, function(h) c(h[1] * h[2], h[1] * (1 - h[2]) + (1 - h[1]) * h[2], (1 - h[1]) * (1 - h[2])))
  for (case in list(list(8, "zlib"), list(16, "none"), list(16, "zstd"), list(32, "none"))) {
    pPath <- tempPath(".bgen")
    uPath <- tempPath(".bgen")
    writeBgen(pPath, 2, length(haps), c(bgenVariant("p", "rsp", "01", 5, "A", "G", phased, "phased=1"),
                                        bgenVariant("q", "rsq", "01", 6, "A", "G", c(phased[-1], list(NULL)), "phased=1")),
              compression = case[[2]], bits = case[[1]])
    writeBgen(uPath, 2, length(haps), bgenVariant("u", "rsu", "01", 5, "A", "G", unphased),
              compression = case[[2]], bits = case[[1]])
    p <- Corvane::loadRows(bgenSource(pPath, length(haps)), 0:1)
    u <- Corvane::loadRow(bgenSource(uPath, length(haps)), 0)
    # Each file stores its probabilities to one unit of 1/(2^bits - 1); a
    # dosage sums two such values, twice over when unphased.
    unit <- 1 / (2^case[[1]] - 1)
    info <- paste(case, collapse = "/")
    expect_lte(max(abs(p$values[, 1] - u$values)), 3 * unit, label = info)
    expect_lte(max(abs(p$values[, 1] - vapply(haps, sum, 0))), 2 * unit, label = info)
    expect_identical(unname(p$values[1:4, 1]), c(2, 1, 1, 0), label = info)
    expect_identical(unname(is.na(p$values[, 2])), c(rep(FALSE, 6), TRUE), label = info)
    expect_equal(as.numeric(p$checkpoint[1, "MAF"]), as.numeric(u$checkpoint[["MAF"]]), tolerance = 3 * unit)
  }
})

test_that("data other than diploid two-allele is refused, naming the variant and what it holds", {
  path <- tempPath(".bgen")
  writeBgen(path, 2, 2, c(
    bgenVariant("hap", "rsh", "01", 11, "A", "G", list(c(1, 0), c(0, 1)), "ploidy=1"),
    bgenVariant("tri", "rst", "01", 12, "A", "G", list(c(1, 0, 0, 0), c(0, 1, 0, 0)), "ploidy=3"),
    bgenVariant("k3", "rsk", "01", 13, "A", "G", list(c(1, 0, 0, 0, 0, 0), c(0, 0, 0, 0, 0, 1)), "alleles=3"),
    bgenVariant("k4p", "rsk4", "01", 14, "A", "G", list(c(1, 0, 0, 0, 1, 0, 0, 0), c(0, 1, 0, 0, 0, 1, 0, 0)),
                "alleles=4 phased=1"),
    bgenVariant("fine", "rsf", "01", 15, "A", "G", list(c(1, 0, 0), c(0, 1, 0)))), bits = 8)
  src <- bgenSource(path, 2)
  cases <- list(list(0, "variant hap at position 11: ploidy 1"), list(1, "variant tri at position 12: ploidy 3"),
                list(2, "variant k3 at position 13: 3 alleles"), list(3, "variant k4p at position 14: 4 alleles"))
  for (case in cases) {
    expect_error(Corvane::loadRow(src, case[[1]]), paste0("geno: ", path, ": ", case[[2]]), fixed = TRUE)
  }
  expect_identical(Corvane::loadRow(src, 4)$values, c(2, 1))
})

# Six samples whose dosages differ, one of them missing in the first variant.
selectionFile <- function(layout, compression, bits = NULL, header = character()) {
  path <- tempPath(".bgen")
  first <- list(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), NULL, c(0.5, 0.5, 0), c(0.25, 0.5, 0.25))
  second <- list(c(0, 0, 1), c(0, 0, 1), c(1, 0, 0), c(0, 1, 0), c(1, 0, 0), c(0, 0, 1))
  writeBgen(path, layout, 6, c(bgenVariant("v1", "rs1", "01", 1, "A", "G", first),
                               bgenVariant("v2", "rs2", "01", 2, "A", "G", second)),
            compression = compression, bits = bits,
            header = c("sample_names s1 s2 s3 s4 s5 s6", header))
  path
}

test_that("a selection by index or by ID loads the chosen samples in the order given", {
  cases <- list(list(1, "none", NULL), list(1, "zlib", NULL), list(2, "none", 8), list(2, "zlib", 16),
                list(2, "zstd", 8), list(2, "none", 13))
  picks <- list(c(5, 2, 6, 1, 4, 3), c(4, 6, 1), 3L, c(2L, 1L))
  for (case in cases) {
    path <- selectionFile(case[[1]], case[[2]], case[[3]])
    full <- Corvane::loadRows(bgenSource(path, 6), 0:1)
    for (pick in picks) {
      info <- paste(c(case, "|", pick), collapse = " ")
      byIndex <- Corvane::dataSource("bgen", Corvane::loadOptions(path, samples = pick), length(pick),
                                     sourceName = "geno")
      byId <- Corvane::dataSource("bgen", Corvane::loadOptions(path, samples = paste0("s", pick)), length(pick),
                                  sourceName = "geno")
      for (src in list(byIndex, byId)) {
        r <- Corvane::loadRows(src, 0:1)
        expect_identical(r$values, full$values[pick, , drop = FALSE], label = info)
        maf <- apply(full$values[pick, , drop = FALSE], 2, function(d) sprintf("%.8f", mean(d, na.rm = TRUE) / 2))
        expect_identical(unname(r$checkpoint[, "MAF"]), unname(maf), label = info)
        expect_identical(r$checkpoint[, "SNP"], c("v1", "v2"), label = info)
      }
      # Consecutive rows stream under a selection too; reopening at another
      # row builds the same rows again.
      expect_identical(Corvane::openCount(byId), 1L, label = info)
      expect_identical(Corvane::loadRow(byId, 1)$values, unname(full$values[pick, 2]), label = info)
      expect_identical(Corvane::openCount(byId), 2L, label = info)
    }
    # Every sample, shuffled: the frequency is the full file's.
    all <- Corvane::loadRows(Corvane::dataSource("bgen", Corvane::loadOptions(path, samples = c(6, 3, 1, 5, 2, 4)), 6,
                                                 sourceName = "geno"), 0:1)
    expect_identical(all$checkpoint[, "MAF"], full$checkpoint[, "MAF"])
  }
})

# A selection that cannot be made is refused alike by every provider: see
# the table in test-contract.R, which runs through this one too.

test_that("messages begin with the source name, name the file and say what is wrong", {
  dir <- tempfile("tarvex-dir-")
  dir.create(dir)
  path <- file.path(dir, "ok.bgen")
  writeBgen(path, 2, 3, variants, bits = 8)
  load0 <- function(p, rows = 3) Corvane::loadRow(bgenSource(p, rows), 0)

  missing <- file.path(dir, "absent.bgen")
  expect_error(load0(missing), paste0("geno: ", missing, ": No such file or directory"), fixed = TRUE)
  expect_error(load0(dir), paste0("geno: ", dir, " is not a regular file"), fixed = TRUE)
  expect_error(load0(""), "geno: the path of the BGEN file is empty", fixed = TRUE)
  fifo <- file.path(dir, "fifo.bgen")
  expect_identical(system2("mkfifo", shQuote(fifo)), 0L)
  expect_error(load0(fifo), paste0("geno: ", fifo, " is not a regular file"), fixed = TRUE)

  # The index: missing, a FIFO, a directory.
  for (kind in c("missing", "fifo", "dir")) {
    p <- file.path(dir, paste0("index-", kind, ".bgen"))
    file.copy(path, p)
    if (kind == "fifo") expect_identical(system2("mkfifo", shQuote(paste0(p, ".bgi"))), 0L)
    if (kind == "dir") dir.create(paste0(p, ".bgi"))
    expected <- if (kind == "missing") "No such file or directory" else "it is not a regular file"
    expect_error(load0(p), paste0("geno: Could not open the index file \"", p, ".bgi\": ", expected), fixed = TRUE)
  }

  src <- bgenSource(path, 3)
  expect_error(Corvane:::loadRowAnyInt(src, -1), paste0("geno: ", path, ": row -1 does not exist"), fixed = TRUE)
  expect_identical(Corvane::loadRow(src, 0)$checkpoint[["SNP"]], "snp1")

  # A file cut inside its last variant's genotypes.
  cut <- file.path(dir, "cut.bgen")
  bytes <- readBin(path, "raw", file.size(path))
  writeBin(bytes[seq_len(length(bytes) - 3)], cut)
  file.copy(paste0(path, ".bgi"), paste0(cut, ".bgi"))
  short <- bgenSource(cut, 3)
  expect_identical(Corvane::loadRow(short, 1)$checkpoint[["SNP"]], "snp2")
  expect_error(Corvane::loadRow(short, 2), paste0("geno: ", cut, ": variant snp3 at position 50: "), fixed = TRUE)
  expect_error(Corvane::loadRow(short, 2), "unexpected end of file", fixed = TRUE)

  # Layout 1: a sample whose three stored values sum past 32768 + 2.
  sums <- file.path(dir, "sums.bgen")
  writeBgen(sums, 1, 2, bgenVariant("l1", "rsl", "01", 7, "A", "G", list(c(1, 0, 0), c(0, 1, 0))))
  bytes <- readBin(sums, "raw", file.size(sums))
  tail12 <- writeBin(as.integer(c(0, 32768, 0, 16385, 16386, 0)), raw(), size = 2, endian = "little")
  bytes[(length(bytes) - 11):length(bytes)] <- tail12
  writeBin(bytes, sums)
  expect_error(load0(sums, 2),
               paste0("geno: ", sums, ": variant l1 at position 7: layout-1 probability data of sample 1 stores ",
                      "values summing to 32771, past 32768"), fixed = TRUE)
  expect_error(load0(sums, 2), class = "corvaneDataError")
  bytes[(length(bytes) - 5):length(bytes)] <- writeBin(as.integer(c(32770, 0, 0)), raw(), size = 2,
                                                       endian = "little")
  writeBin(bytes, sums)
  r <- load0(sums, 2)
  expect_identical(r$values, c(1, 2))  # within the slack: clamped to 2

  # Layout 2 at 8 bits: a sample stored as 255 and 255 sums past 255.
  over <- file.path(dir, "over.bgen")
  writeBgen(over, 2, 2, bgenVariant("l2", "rs2", "01", 9, "A", "G", list(c(1, 0, 0), c(0, 1, 0))), bits = 8)
  bytes <- readBin(over, "raw", file.size(over))
  bytes[(length(bytes) - 1):length(bytes)] <- as.raw(c(255, 255))
  writeBin(bytes, over)
  expect_error(load0(over, 2), paste0("geno: ", over, ": variant l2 at position 9: layout-2 sample 1 stores ",
                                      "probabilities summing to 510"), fixed = TRUE)
  unlink(dir, recursive = TRUE)
})
