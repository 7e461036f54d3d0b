# What every provider kind promises, through the stand-in host: one loop over
# the kinds for each part of the contract. A new provider kind is one entry in
# `fixtures`; every test below then runs for it too.

# Per provider kind, a function that writes a tiny genotype file of
# length(ids) samples and three variants whose values differ between samples,
# with `ids` as its sample list (none when listed is FALSE), and returns how
# messages name that list:
#   path      the genotype file
#   samples   its sample count
#   list      the list's name in messages (an ID list that is there)
#   against   what unknown IDs are matched against, "" when the name says it
#   absent    why there is no list (listed = FALSE)
fixtures <- list(
  pgen = function(ids, listed = TRUE) {
    path <- tempPath(".pgen")
    n <- length(ids)
    calls <- c(paste(rep_len(c("0", "1", "2"), n), collapse = ""), paste(rep_len(c("2", ".", "1", "0"), n),
               collapse = ""), paste(rep_len(c("1", "1", "0"), n), collapse = ""))
    writePgen(path, "02", n, vapply(calls, pgenVariant, ""))
    psam <- sub("\\.pgen$", ".psam", path)
    if (listed) writeLines(c("#IID", ids), psam)
    list(path = path, samples = n, list = psam, against = " (IDs are matched against its IID column)",
         absent = paste0("no sample list lies beside the file (", psam, " does not exist)"))
  },
  bgen = function(ids, listed = TRUE) {
    path <- tempPath(".bgen")
    n <- length(ids)
    sets <- list(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), c(0.5, 0.5, 0))
    probs <- function(shift) lapply(seq_len(n), function(i) sets[[(i + shift) %% 4 + 1]])
    writeBgen(path, 2, n, c(bgenVariant("v1", "rs1", "01", 10, "A", "G", probs(0)),
                            bgenVariant("v2", "rs2", "01", 20, "A", "G", probs(1)),
                            bgenVariant("v3", "rs3", "02", 5, "C", "T", probs(2))),
              bits = 16, header = if (listed) paste("sample_names", paste(ids, collapse = " ")) else "sample_ids 0")
    list(path = path, samples = n, list = "the sample identifier block", against = "",
         absent = "the file has no sample identifier block")
  },
  # A BCF written by bcftools from text. A VCF header always names its
  # samples, and htslib refuses one that names a sample twice: neither file
  # can be written, so the fixture gives NULL for them.
  vcf = function(ids, listed = TRUE) {
    if (!listed || anyDuplicated(ids)) return(NULL)
    exe <- Sys.which("bcftools")
    if (!nzchar(exe)) stop("bcftools is not installed: the vcf fixture is written with it")
    text <- tempPath(".vcf")
    n <- length(ids)
    ds <- function(shift) sprintf("%.1f", ((seq_len(n) + shift) %% 5) / 2)
    writeLines(c("##fileformat=VCFv4.2", "##contig=<ID=1>", "##contig=<ID=2>",
                 '##FORMAT=<ID=DS,Number=A,Type=Float,Description="Dosage">',
                 paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", ids), collapse = "\t"),
                 paste(c("1", "10", "rs1", "A", "G", ".", ".", ".", "DS", ds(0)), collapse = "\t"),
                 paste(c("1", "20", "rs2", "A", "G", ".", ".", ".", "DS", ds(1)), collapse = "\t"),
                 paste(c("2", "5", "rs3", "C", "T", ".", ".", ".", "DS", ds(2)), collapse = "\t")), text)
    path <- sub("\\.vcf$", ".bcf", text)
    stopifnot(system2(exe, c("view", "-Ob", "-o", shQuote(path), shQuote(text))) == 0,
              system2(exe, c("index", shQuote(path))) == 0)
    list(path = path, samples = n, list = "the header's sample IDs", against = "", absent = "")
  })
providerKinds <- names(fixtures)

source5 <- function(kind, path, rowCount, samples = NULL, ...) {
  Corvane::dataSource(kind, Corvane::loadOptions(path, samples = samples), rowCount, sourceName = "geno", ...)
}

ids5 <- paste0("id", 1:5)

test_that("every registered kind has its fixture, and a fresh source of each has no file open", {
  regs <- Corvane::registrations()
  expect_setequal(regs$kind, providerKinds)
  expect_identical(regs$version, rep(0.3091921037994325, length(providerKinds)))
  for (kind in providerKinds) {
    src <- Corvane::dataSource(kind, Corvane::loadOptions("a.file"), 4)
    expect_identical(Corvane::numVariants(src), 0L, info = kind)
    expect_identical(Corvane::openCount(src), 0L, info = kind)
    Corvane::closeSource(src)
  }
})

test_that("the path option gives genotypePath and pathTail", {
  cases <- list(
    list("data/chr1.pgen", "data/chr1.pgen", "chr1.pgen"),
    list("C:\\geno\\x.bgen", "C:\\geno\\x.bgen", "x.bgen"),
    list("x.bgen", "x.bgen", "x.bgen"),
    list("dir/", "dir/", ""),
    list("a\\b/c", "a\\b/c", "c"),
    list(12, "12", "12"),
    list(TRUE, "TRUE", "TRUE"),
    list(as.name("sym.pgen"), "sym.pgen", "sym.pgen"),
    list("NA", "NA", "NA"))
  for (kind in providerKinds) {
    for (case in cases) {
      src <- Corvane::dataSource(kind, Corvane::loadOptions(case[[1]]), 1)
      fields <- Corvane:::providerFields(src)
      expect_identical(fields$genotypePath, case[[2]], info = kind)
      expect_identical(fields$pathTail, case[[3]], info = kind)
    }
  }
})

test_that("a bad options object fails with Rcpp's messages", {
  for (kind in providerKinds) {
    two <- Corvane::loadOptions(c("a", "b"))
    expect_error(Corvane::dataSource(kind, two, 1, sourceName = "geno"),
                 "geno: you must specify exactly one file from which to read data", fixed = TRUE)
    expect_error(Corvane::dataSource(kind, Corvane::loadOptions(character()), 1, sourceName = "geno"),
                 "geno: you must specify exactly one file from which to read data", fixed = TRUE)
    expect_error(Corvane::dataSource(kind, Corvane::loadOptions(list("a")), 1),
                 "Not compatible with STRSXP: [type=list].", fixed = TRUE)
    expect_error(Corvane::dataSource(kind, list(path = "a"), 1), "Not an S4 object.", fixed = TRUE)
    # A missing path would otherwise name a file "NA"; an empty one names none.
    for (na in list(NA, NA_character_, NA_real_)) {
      expect_error(Corvane::dataSource(kind, Corvane::loadOptions(na), 1, sourceName = "geno"),
                   paste0("geno: the path of the ", toupper(kind), " file is NA"), fixed = TRUE)
    }
    expect_error(Corvane::dataSource(kind, Corvane::loadOptions(""), 1, sourceName = "geno"),
                 paste0("geno: the path of the ", toupper(kind), " file is empty"), fixed = TRUE)
  }
})

test_that("checkpoint names follow the host's, and every load fills them", {
  for (kind in providerKinds) {
    f <- fixtures[[kind]](ids5)
    src <- source5(kind, f$path, 5, hostCheckpoints = c("fit", "se"))
    names <- Corvane::checkpointNames(src)
    expect_identical(names[1:2], c("fit", "se"), info = kind)
    expect_true("MAF" %in% names[-(1:2)], info = kind)
    r <- Corvane::loadRows(src, 0:2)
    expect_identical(colnames(r$checkpoint), names, info = kind)
    expect_false(any(r$checkpoint[, setdiff(names, c("fit", "se"))] == ""), info = kind)
  }
})

test_that("a rowCount other than the file's sample count is refused, saying what to pass", {
  for (kind in providerKinds) {
    f <- fixtures[[kind]](ids5)
    for (rows in c(4, 6)) {
      src <- source5(kind, f$path, rows)
      expect_error(Corvane::loadRow(src, 0), paste0(
        "geno: rowCount is ", rows, ", but ", f$path, " has 5 samples: pass 5, or choose samples with samples= ("),
        fixed = TRUE, info = kind)
      expect_identical(Corvane::openCount(src), 0L, info = kind)
    }
  }
})

test_that("a selection by index or by ID loads the chosen samples, in the order asked", {
  picks <- list(c(5L, 2L, 4L), 3L, c(1, 2, 3, 4, 5), c(4, 1))
  for (kind in providerKinds) {
    f <- fixtures[[kind]](ids5)
    full <- Corvane::loadRows(source5(kind, f$path, 5), 0:2)$values
    for (pick in picks) {
      info <- paste(kind, paste(pick, collapse = " "))
      byIndex <- Corvane::loadRows(source5(kind, f$path, length(pick), samples = pick), 0:2)
      expect_identical(byIndex$values, full[pick, , drop = FALSE], info = info)
      byId <- Corvane::loadRows(source5(kind, f$path, length(pick), samples = ids5[pick]), 0:2)
      expect_identical(byId$values, byIndex$values, info = info)
      expect_identical(byId$checkpoint, byIndex$checkpoint, info = info)
    }
  }
})

test_that("loadRows names its rows with the sample IDs, selected or all, and none without a sample list", {
  for (kind in providerKinds) {
    f <- fixtures[[kind]](ids5)
    snps <- colnames(Corvane::loadRows(source5(kind, f$path, 5), 0:2)$values)  # the SNP checkpoints, if any
    cases <- list(list(NULL, ids5), list(c(5L, 2L, 4L), ids5[c(5, 2, 4)]), list(c(4, 1), ids5[c(4, 1)]),
                  list(ids5[c(3, 1)], ids5[c(3, 1)]))
    for (case in cases) {
      rows <- if (is.null(case[[1]])) 5 else length(case[[1]])
      r <- Corvane::loadRows(source5(kind, f$path, rows, samples = case[[1]]), 0:2)
      expect_identical(dimnames(r$values), list(case[[2]], snps), info = paste(kind, toString(case[[1]])))
    }
    # A reopening at another row keeps the names.
    src <- source5(kind, f$path, 2, samples = c(2, 1))
    expect_identical(rownames(Corvane::loadRows(src, c(2, 0, 1))$values), ids5[2:1], info = kind)
    bare <- fixtures[[kind]](ids5, listed = FALSE)  # NULL for a kind whose files always list their samples
    if (!is.null(bare)) for (pick in list(NULL, 3:2)) {
      rows <- if (is.null(pick)) 5 else length(pick)
      r <- Corvane::loadRows(source5(kind, bare$path, rows, samples = pick), 0:1)
      expect_null(rownames(r$values), info = kind)
      expect_identical(colnames(r$values), snps[1:2], info = kind)
    }
  }
})

test_that("every failure carries its kind as a condition class that callers catch across the packages", {
  for (kind in providerKinds) {
    f <- fixtures[[kind]](ids5)
    cases <- list(
      list(function() source5(kind, tempPath(paste0(".", kind)), 5), "corvaneFileError"),  # no such file
      list(function() source5(kind, f$path, 4), "corvaneInputError"),                       # rowCount
      list(function() source5(kind, f$path, 1, samples = 9), "corvaneInputError"),          # samples
      list(function() source5(kind, f$path, 5), "corvaneInputError", 3))                    # a row past the end
    for (case in cases) {
      row <- if (length(case) > 2) case[[3]] else 0
      cond <- tryCatch(Corvane::loadRow(case[[1]](), row), error = identity)
      info <- paste(kind, conditionMessage(cond))
      expect_true(inherits(cond, case[[2]]) && inherits(cond, "corvaneError"), info = info)
      others <- setdiff(c("corvaneFileError", "corvaneInputError", "corvaneDataError"), case[[2]])
      expect_false(inherits(cond, others), info = info)
    }
    # A bad options object is refused when the source is made.
    expect_error(source5(kind, c("a", "b"), 1), class = "corvaneInputError")
    # Caught by kind, the way a scan skips a file it cannot open.
    caught <- tryCatch(Corvane::loadRow(source5(kind, tempPath(paste0(".", kind)), 5), 0),
                       corvaneInputError = function(e) "input", corvaneFileError = function(e) "file")
    expect_identical(caught, "file", info = kind)
  }
})

test_that("a selection that cannot be made is refused with one text for every kind", {
  unknown <- c("id1", paste0("x", 1:7))
  # The option itself: refused when the source is made.
  atInit <- list(
    list(c(1, NA), "samples entry 2 is NA: every entry must name a sample"),
    list(c(2L, NA), "samples entry 2 is NA: every entry must name a sample"),
    list(c("id1", NA), "samples entry 2 is NA: every entry must name a sample"),
    list(c(2, 3, 2), "samples lists sample 2 twice (entries 1 and 3): each sample can fill one row only"),
    list(c("id2", "id1", "id2"),
         "samples lists sample ID \"id2\" twice (entries 1 and 3): each sample can fill one row only"),
    list(1.5, "samples entry 1 is 1.5, not a whole number: indices count samples from 1"),
    list(5.0000000001, "samples entry 1 is 5.0000000001, not a whole number: indices count samples from 1"),
    list(TRUE, "samples must be NULL, whole numbers (1-based sample indices) or sample IDs, not logical"),
    list(list(1, 2), "samples must be NULL, whole numbers (1-based sample indices) or sample IDs, not list"),
    list(factor("id1"), paste("samples must be NULL, whole numbers (1-based sample indices) or sample IDs, not a",
                              "factor: give IDs as text (as.character)")),
    list(integer(), "samples selects no sample: give NULL for every sample, or at least one index or ID"),
    list(character(), "samples selects no sample: give NULL for every sample, or at least one index or ID"))
  # What the file says about it: refused when the file opens. `text` takes
  # the fixture, for the texts that name the file's sample list.
  atOpen <- list(
    list(c(1, 0), function(f) "samples entry 2 is 0, outside 1..5 (the file's samples)"),
    list(c(6, 1), function(f) "samples entry 1 is 6, outside 1..5 (the file's samples)"),
    list(c(-1, 2), function(f) "samples entry 1 is -1, outside 1..5 (the file's samples)"),
    list(1e300, function(f) "samples entry 1 is 1.0000000000000001e+300, outside 1..5 (the file's samples)"),
    list(unknown, function(f) paste0("7 of the 8 sample IDs in samples are not in ", f$list, f$against,
                                     ": \"x1\", \"x2\", \"x3\", \"x4\", \"x5\", ...")),
    list(c("id1", "nobody"), function(f) paste0("1 of the 2 sample IDs in samples is not in ", f$list, f$against,
                                                ": \"nobody\"")),
    # Bytes that are not UTF-8 are escaped in the message.
    list(c("id1", "bad\xff"), function(f) paste0("1 of the 2 sample IDs in samples is not in ", f$list, f$against,
                                                 ": \"bad\\xff\"")))
  for (kind in providerKinds) {
    f <- fixtures[[kind]](ids5)
    for (case in atInit) {
      rows <- max(1, length(case[[1]]))
      expect_error(source5(kind, f$path, rows, samples = case[[1]]), paste0("geno: ", f$path, ": ", case[[2]]),
                   fixed = TRUE, info = paste(kind, case[[2]]))
    }
    for (case in atOpen) {
      src <- source5(kind, f$path, length(case[[1]]), samples = case[[1]])
      msg <- tryCatch(Corvane::loadRow(src, 0), error = conditionMessage)
      expect_identical(msg, paste0("geno: ", f$path, ": ", case[[2]](f)), info = kind)
      expect_identical(nchar(substr(msg, 1, 10)), 10L, info = kind)  # R can take it apart
      expect_identical(Corvane::openCount(src), 0L, info = kind)
    }
    src <- source5(kind, f$path, 3, samples = c(1, 2), dataLabel = "pheno")
    expect_error(Corvane::loadRow(src, 0), paste0(
      "geno: ", f$path, ": the pheno has 3 rows (rowCount), but samples selects 2 samples: pass rowCount = 2, or ",
      "select 3 samples"), fixed = TRUE, info = kind)

    # The file's side: no sample list, or one that repeats an ID.
    # (A kind whose files always carry one valid list has no such file: NULL.)
    bare <- fixtures[[kind]](ids5, listed = FALSE)
    if (!is.null(bare)) {
      expect_error(Corvane::loadRow(source5(kind, bare$path, 1, samples = "id1"), 0), paste0(
        "geno: ", bare$path, ": samples gives sample IDs, but ", bare$absent, ", so they cannot be matched: give ",
        "1-based indices instead"), fixed = TRUE, info = kind)
      expect_identical(Corvane::loadRow(source5(kind, bare$path, 2, samples = 3:2), 0)$values,
                       Corvane::loadRow(source5(kind, f$path, 5), 0)$values[3:2], info = kind)
    }
    twice <- fixtures[[kind]](c("id1", "id2", "id3", "id2", "id5"))
    if (!is.null(twice)) {
      expect_error(Corvane::loadRow(source5(kind, twice$path, 1, samples = "id1"), 0), paste0(
        "geno: ", twice$path, ": ", twice$list, " lists sample ID \"id2\" twice (samples 2 and 4), so IDs cannot ",
        "be matched: give 1-based indices instead"), fixed = TRUE, info = kind)
    }
  }
})

test_that("Ctrl-C during a long loadRows ends it with an error and leaves the source usable", {
  for (kind in providerKinds) {
    f <- fixtures[[kind]](ids5)
    # Rows 0, 1, 2 a million times over: seconds of loading (a BGEN source
    # reopens at every return to row 0), which the interrupt cuts short.
    expectInterruptedLoad(sprintf("src <- Corvane::dataSource(%s, Corvane::loadOptions(%s), 5, sourceName = 'geno')",
                                  deparse(kind), deparse(f$path)),
                          0:2, 1e6, info = kind)
  }
})

test_that("files that are not regular files are refused before they are opened", {
  for (kind in providerKinds) {
    ext <- paste0(".", kind)
    fifo <- tempPath(ext)
    expect_identical(system2("mkfifo", shQuote(fifo)), 0L)
    dir <- tempPath(ext)
    dir.create(dir)
    for (path in c(fifo, dir)) {
      expect_error(Corvane::loadRow(source5(kind, path, 5), 0), paste0("geno: ", path, " is not a regular file"),
                   fixed = TRUE, info = kind)
    }
  }
})

test_that("no message ends in a newline", {
  for (kind in providerKinds) {
    f <- fixtures[[kind]](ids5)
    missing <- tempPath(paste0(".", kind))
    for (src in list(source5(kind, missing, 5), source5(kind, f$path, 4), source5(kind, f$path, 5))) {
      msg <- tryCatch(Corvane::loadRow(src, 7), error = conditionMessage)
      expect_false(grepl("[\r\n]$", msg), info = paste(kind, msg))
    }
  }
})

# Messages that name the user's mistake and what to do, with the text that
# stored callers may match kept in parentheses. Each case writes its files and
# returns the source and row to load, and the whole message.
test_that("messages say what is wrong in plain words, and what to do", {
  beside <- function(path, ext) sub("\\.[a-z]+$", ext, path)
  cases <- list(
    "pgen: a rowCount the file does not hold" = function() {
      f <- fixtures$pgen(ids5)
      list(source5("pgen", f$path, 4), 0, paste0(
        "geno: rowCount is 4, but ", f$path, " has 5 samples: pass 5, or choose samples with samples= ",
        "(PgfiInitPhase1(", f$path, ") Error: PgfiInitPhase1() was called with raw_sample_ct == 4, but ", f$path,
        " contains 5 samples.)"))
    },
    "pgen: a rowCount no PGEN file can hold" = function() {
      f <- fixtures$pgen(ids5)
      list(source5("pgen", f$path, 2^31 - 1), 0, paste0(
        "geno: rowCount is 2147483647, but ", f$path, " has 5 samples: pass 5, or choose samples with samples= ",
        "(PgfiInitPhase1(", f$path, ") Error: Invalid raw_sample_ct function parameter.)"))
    },
    "bgen: a rowCount the file does not hold" = function() {
      f <- fixtures$bgen(ids5)
      list(source5("bgen", f$path, 4, dataLabel = "pheno"), 0, paste0(
        "geno: rowCount is 4, but ", f$path, " has 5 samples: pass 5, or choose samples with samples= ",
        "(pheno has 4 rows but ", f$path, " has 5 samples)"))
    },
    ".bed without .fam: rowCount, not the .bim, is blamed" = function() {
      bed <- tempPath(".bed")
      writePgen(bed, "bed", 5, vapply(c("01210", "22110", "00000"), pgenVariant, ""))
      bim <- beside(bed, ".bim")
      writeLines(paste(1, paste0("rs", 1:3), 0, 1:3, "A", "G"), bim)
      list(source5("pgen", bed, 1), 0, paste0(
        "geno: rowCount is 1, which makes ", bed, " hold 6 variants, but ", bim, " lists 3: pass the .bed's sample ",
        "count, or put its .fam beside it (", bim, " lists 3 variants, but ", bed, " has 6)"))
    },
    ".bed without .fam: a rowCount that does not fit its size" = function() {
      bed <- tempPath(".bed")
      writePgen(bed, "bed", 5, vapply(c("01210", "22110", "00000"), pgenVariant, ""))
      list(source5("pgen", bed, 17), 0, paste0(
        "geno: rowCount is 17, which does not fit the size of ", bed, ": pass the .bed's sample count, or put its ",
        ".fam beside it (PgfiInitPhase1(", bed, ") Error: Unexpected PLINK 1 .bed file size (since raw_sample_ct ",
        "was 17, [file size - 3] should be divisible by 5 and the quotient should be smaller than 2^31).)"))
    },
    ".bed with .fam: a rowCount the .fam does not list" = function() {
      bed <- tempPath(".bed")
      writePgen(bed, "bed", 5, vapply(c("01210", "22110", "00000"), pgenVariant, ""))
      fam <- beside(bed, ".fam")
      writeLines(paste("f", ids5, 0, 0, 1, -9), fam)
      list(source5("pgen", bed, 4), 0, paste0(
        "geno: rowCount is 4, but ", fam, " lists 5 samples: pass 5, or choose samples with samples= (the model ",
        "data has 4 rows)"))
    },
    "bgen: an ordinal column" = function() {
      f <- fixtures$bgen(ids5)
      list(source5("bgen", f$path, 5, type = "ordinal"), 0, paste0(
        "geno: ", f$path, ": an ordinal column cannot be filled from a BGEN file, which stores dosages: use type ",
        "\"numeric\" (bgen contains a numeric dosage)"))
    },
    "bgen: its .bgi given as the BGEN file" = function() {
      f <- fixtures$bgen(ids5)
      bgi <- paste0(f$path, ".bgi")
      list(source5("bgen", bgi, 5), 0, paste0(
        "geno: ", bgi, " is a .bgi index (an SQLite database), not a BGEN file ("))
    },
    "pgen: a VCF file" = function() {
      vcf <- tempPath(".pgen")
      # The first bytes are the point: a VCF's header line.
      writeLines(c("##fileformat=VCFv4.2", "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"), vcf)
      list(source5("pgen", vcf, 5), 0, paste0("geno: ", vcf, " looks like a VCF file, not a PGEN file ("))
    },
    "bgen: a text file" = function() {
      text <- tempPath(".bgen")
      writeLines(c("chr1 100 rs1 A G", "chr1 200 rs2 C T"), text)
      list(source5("bgen", text, 5), 0, paste0("geno: ", text, " is a text file, not a BGEN file ("))
    },
    "pgen: a BGEN file" = function() {
      f <- fixtures$bgen(ids5)
      renamed <- sub("\\.bgen$", ".pgen", f$path)
      file.copy(f$path, renamed)
      list(source5("pgen", renamed, 5), 0, paste0(
        "geno: ", renamed, " is a BGEN file, not a PGEN file: read it with the \"bgen\" provider ("))
    },
    "bgen: an index whose offsets do not fit the file" = function() {
      big <- fixtures$bgen(paste0("s", 1:40))
      small <- fixtures$bgen(ids5)
      file.copy(paste0(big$path, ".bgi"), paste0(small$path, ".bgi"), overwrite = TRUE)
      list(source5("bgen", small$path, 5), 2, paste0(
        "geno: ", small$path, ": the index ", small$path, ".bgi may belong to another file: "))
    },
    "bgen: a stale index, whose rows point inside the file but at no variant" = function() {
      p <- list(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1))
      short <- tempPath(".bgen")
      long <- tempPath(".bgen")
      writeBgen(short, 2, 3, c(bgenVariant("v1", "rs1", "01", 10, "A", "G", p),
                               bgenVariant("v2", "rs2", "01", 20, "A", "G", p)), bits = 8)
      writeBgen(long, 2, 3, c(bgenVariant("variant_with_a_long_name_1", "rs1", "01", 10, "A", "G", p),
                              bgenVariant("v2", "rs2", "01", 20, "A", "G", p)), bits = 8)
      file.copy(paste0(long, ".bgi"), paste0(short, ".bgi"), overwrite = TRUE)
      list(source5("bgen", short, 3), 1, paste0(
        "geno: ", short, ": row 1: no variant can be read where the index places it, so the index may belong to ",
        "another file, or the file is damaged: "))
    },
    "pgen: a row past the end" = function() {
      f <- fixtures$pgen(ids5)
      list(source5("pgen", f$path, 5), 3, paste0(
        "geno: ", f$path, ": row 3 is past the last variant: the file has 3 variants, rows 0 to 2 (out of data ",
        "(record 4 requested but only 3 in file))"))
    },
    "bgen: a row past the end" = function() {
      f <- fixtures$bgen(ids5)
      list(source5("bgen", f$path, 5), 3, paste0(
        "geno: ", f$path, ": row 3 is past the last variant: the file has 3 variants, rows 0 to 2 (", f$path,
        " has no more varients)"))
    },
    "a PLINK prefix" = function() {
      prefix <- tempfile("tarvex-cohort-")
      writePgen(paste0(prefix, ".bed"), "bed", 5, vapply(c("01210", "22110", "00000"), pgenVariant, ""))
      writeLines(paste(1, paste0("rs", 1:3), 0, 1:3, "A", "G"), paste0(prefix, ".bim"))
      writeLines(paste("f", ids5, 0, 0, 1, -9), paste0(prefix, ".fam"))
      list(source5("pgen", prefix, 5), 0, paste0(
        "geno: ", prefix, " does not exist, but ", prefix, ".bed, ", prefix, ".bim and ", prefix, ".fam lie beside ",
        "it: give the genotype file's whole name, such as ", prefix, ".bed (PgfiInitPhase1(", prefix, ") Error: ",
        "Failed to open ", prefix, " : No such file or directory.)"))
    },
    "unknown IDs of a .bed are matched against the .fam's IIDs" = function() {
      bed <- tempPath(".bed")
      writePgen(bed, "bed", 5, vapply(c("01210", "22110", "00000"), pgenVariant, ""))
      fam <- beside(bed, ".fam")
      writeLines(paste(paste0("f", 1:5), ids5, 0, 0, 1, -9), fam)
      list(source5("pgen", bed, 1, samples = "f1"), 0, paste0(
        "geno: ", bed, ": 1 of the 1 sample IDs in samples is not in ", fam, " (IDs are matched against IID, the ",
        ".fam's second column): \"f1\""))
    })
  # Whose fault each one is: the files', or the caller's settings.
  files <- c("bgen: its .bgi given as the BGEN file", "pgen: a VCF file", "bgen: a text file", "pgen: a BGEN file",
             "bgen: an index whose offsets do not fit the file",
             "bgen: a stale index, whose rows point inside the file but at no variant", "a PLINK prefix")
  for (name in names(cases)) {
    case <- cases[[name]]()
    cond <- tryCatch(Corvane::loadRow(case[[1]], case[[2]]), error = identity)
    expect_true(inherits(cond, if (name %in% files) "corvaneFileError" else "corvaneInputError"), info = name)
    msg <- conditionMessage(cond)
    # A message that ends in "(" or ": " is the start of one whose rest is
    # the library's text.
    if (endsWith(case[[3]], "(") || endsWith(case[[3]], ": ")) {
      expect_identical(substr(msg, 1, nchar(case[[3]])), case[[3]], info = name)
      expect_gt(nchar(msg), nchar(case[[3]]) + 1)
    } else {
      expect_identical(msg, case[[3]], info = name)
    }
  }
})
