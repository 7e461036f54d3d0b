# The "pgen" provider end to end: files written by the project's writer, read
# through the stand-in host.

pgenSource <- function(path, rowCount, type = "numeric", ...) {
  Corvane::dataSource("pgen", Corvane::loadOptions(path), rowCount, type = type, sourceName = "geno", ...)
}

genos <- c("012.0", "22110", "0....", "00000", "21012", "11111")

test_that("hard calls load in every storage mode, as doubles and as levels", {
  # Nonref flags, stored or implied, and allele counts change nothing here.
  files <- list(
    bed = list(mode = "bed"),
    m02 = list(mode = "02"),
    v0 = list(mode = "10", layout = 0),
    v3 = list(mode = "10", layout = 3),
    v4 = list(mode = "10", layout = 4),
    v8 = list(mode = "10", layout = 8, kind = "0"),
    m02n3 = list(mode = "02", header = "nonref 3"),
    v4n3 = list(mode = "10", layout = 4, header = "nonref 3"),
    v4n2a = list(mode = "10", layout = 4, header = c("nonref 2", "allele_counts 1")))
  for (name in names(files)) {
    f <- files[[name]]
    path <- tempPath(if (f$mode == "bed") ".bed" else ".pgen")
    variants <- if (is.null(f$kind)) vapply(genos, pgenVariant, "") else vapply(genos, pgenVariant, "", kind = f$kind)
    do.call(writePgen, c(list(path, f$mode, 5, variants), f[intersect(names(f), c("layout", "header"))]))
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
  wrong <- pgenSource(path, 4)
  two <- pgenSource(path, 5, type = "ordinal", levels = c("a", "b"))
  cols <- pgenSource(path, 5, columns = 2)
  # Source, row, the whole message: the source, the file, what is wrong,
  # with the text stored callers may match in parentheses.
  cases <- list(
    list(src, 6, paste0("geno: ", path, ": row 6 is past the last variant: the file has 6 variants, rows 0 to 5 ",
                        "(out of data (record 7 requested but only 6 in file))")),
    list(src, -1, paste0("geno: ", path, ": row -1 does not exist: rows count from 0 (out of data (record 0 ",
                         "requested but only 6 in file))")),
    list(wrong, 0, paste0("geno: rowCount is 4, but ", path, " has 5 samples: pass 5, or choose samples with ",
                          "samples= (PgfiInitPhase1(", path, ") Error: PgfiInitPhase1() was called with raw_sample_ct ",
                          "== 4, but ", path, " contains 5 samples.)")),
    list(two, 0, paste0("geno: ", path, ": an ordinal column needs three levels, for 0, 1 and 2 copies (pgen files ",
                        "contain data with 3 levels (not 2))")),
    list(cols, 0, paste0("geno: ", path, ": pgen only has 1 column, not 2")))
  for (case in cases) {
    load <- if (case[[2]] < 0) Corvane:::loadRowAnyInt else Corvane::loadRow
    expect_identical(tryCatch(load(case[[1]], case[[2]]), error = conditionMessage), case[[3]])
    expect_identical(tryCatch(load(case[[1]], case[[2]]), error = conditionMessage), case[[3]])
  }
  expect_identical(Corvane::loadRow(src, 5)$values, rep(1, 5))
  expect_identical(Corvane::numVariants(wrong), 0L)
  expect_identical(Corvane::openCount(two), 1L)
})

test_that("a failed opening opens again on the next load", {
  path <- tempPath(".pgen")
  src <- pgenSource(path, 5)
  expect_identical(tryCatch(Corvane::loadRow(src, 0), error = conditionMessage), paste0(
    "geno: cannot open ", path, " as a PGEN file (PgfiInitPhase1(", path, ") Error: Failed to open ", path,
    " : No such file or directory.)"))
  expect_identical(Corvane::openCount(src), 0L)
  writePgen(path, "02", 5, vapply(genos, pgenVariant, ""))
  expect_identical(Corvane::loadRow(src, 1)$values, codes(genos[2]))
  expect_identical(Corvane::openCount(src), 1L)
})

test_that("a file with stored allele counts loads its two-allele variants as without them; a malformed record is refused", {
  plain <- tempPath(".pgen")
  writePgen(plain, "10", 5, vapply(genos, pgenVariant, ""), layout = 0)
  path <- tempPath(".pgen")
  writePgen(path, "10", 5, vapply(genos, pgenVariant, ""), layout = 4, header = "allele_counts 1")
  rows <- seq_along(genos) - 1
  for (type in c("numeric", "ordinal")) {
    expect_identical(Corvane::loadRows(pgenSource(path, 5, type = type), rows),
                     Corvane::loadRows(pgenSource(plain, 5, type = type), rows), info = type)
  }

  # A kind-4 difflist whose count claims more entries than the record holds.
  bad <- tempPath(".pgen")
  writePgen(bad, "10", 16, c(pgenVariant("0000000000000000"), "raw 4 7f"), layout = 0)
  b <- pgenSource(bad, 16)
  expect_error(Corvane::loadRow(b, 1), paste0(
    "geno: ", bad, ": cannot read row 1: the record is malformed (read_dosages(varient 1) error code 6)"), fixed = TRUE)
  o <- pgenSource(bad, 16, type = "ordinal")
  expect_error(Corvane::loadRow(o, 1), paste0(
    "geno: ", bad, ": cannot read row 1: the record is malformed (read(varient 1) error code 6)"), fixed = TRUE)
  expect_error(Corvane::loadRow(o, 1), class = "corvaneDataError")  # a damaged record's values
  expect_identical(Corvane::loadRow(o, 0)$values, rep(1L, 16))
})

# Random calls of a variant with `alleles` alleles over n samples: mostly
# 0/0, 0/1, 1/1 and missing, with `patched` calls for each patch track (0/x
# with x >= 2, and x/y with y >= 2 and x >= 1), so that either form holds them.
multiCalls <- function(n, alleles, patched) {
  calls <- sample(c("0/0", "0/0", "0/1", "1/1", "./."), n, TRUE)
  if (alleles > 2) {
    at <- sample(n, 2 * patched)
    hi <- function(k, from) as.character(sample(from:(alleles - 1), k, TRUE))
    calls[at[seq_len(patched)]] <- paste0("0/", hi(patched, 2))
    b <- at[-seq_len(patched)]
    x <- sample(1:(alleles - 1), patched, TRUE)
    y <- pmax(x, as.integer(hi(patched, 2)))
    calls[b] <- paste0(x, "/", y)
  }
  calls
}

mafText <- function(v) sprintf("%.8f", sum(v, na.rm = TRUE) / (2 * sum(!is.na(v))))

test_that("variants of 2, 3 and 5 alleles load copies of allele 1 after the patch tracks", {
  set.seed(15)
  n <- 48  # deltalists may name 6 samples
  expected <- list()
  lines <- character()
  # Each file: a two-allele variant, then 3 and 5 alleles with kind-0 and
  # difflist genotype parts, without and with a dosage track of every form.
  plan <- expand.grid(alleles = c(2, 3, 5), kind = c("0", "auto"), dosage = c("none", "1", "2", "3"),
                      stringsAsFactors = FALSE)
  plan <- plan[!(plan$alleles == 2 & plan$kind == "0"), ]
  for (layout in c(4, 5, 6, 7)) {
    for (aux in c("bb", "dd", "bd", "db")) {
      lines <- character()
      want <- list()
      for (i in seq_len(nrow(plan))) {
        p <- plan[i, ]
        calls <- multiCalls(n, p$alleles, 3)
        if (p$kind == "auto") calls[sample(n, n - 12)] <- "0/0"  # sparse: a difflist part
        copies <- alleleOneCopies(calls)
        dosages <- NULL
        numeric <- copies
        if (p$dosage != "none") {
          dosages <- rep(NA, n)
          at <- sample(n, 5)
          dosages[at] <- sample(0:32768, 5)
          numeric[at] <- dosages[at] / 16384
        }
        lines <- c(lines, if (p$alleles == 2) {
          pgenVariant(paste(ifelse(is.na(copies), ".", copies), collapse = ""), kind = p$kind,
                      dosage = p$dosage, dosages = dosages)
        } else {
          pgenMulti(p$alleles, calls, aux = aux, kind = p$kind, dosage = p$dosage, dosages = dosages)
        })
        want[[i]] <- list(copies = copies, numeric = numeric,
                          name = paste(layout, aux, p$alleles, "alleles", p$kind, "dosage", p$dosage))
      }
      path <- tempPath(".pgen")
      writePgen(path, "10", n, lines, layout = layout, header = "allele_counts 1")
      rows <- seq_along(want) - 1
      num <- Corvane::loadRows(pgenSource(path, n), rows)
      ord <- Corvane::loadRows(pgenSource(path, n, type = "ordinal"), rows)
      for (i in seq_along(want)) {
        w <- want[[i]]
        expect_equal(num$values[, i], w$numeric, tolerance = 0, info = w$name)
        expect_identical(num$checkpoint[[i, "MAF"]], mafText(w$numeric), info = w$name)
        expect_identical(ord$values[, i], as.integer(w$copies + 1), info = w$name)
        expect_identical(ord$checkpoint[[i, "MAF"]], mafText(w$copies), info = w$name)
      }
    }
  }
})

test_that("the sample selections of a multiallelic file read through the patch tracks", {
  set.seed(16)
  n <- 64
  calls <- lapply(c(3, 5, 5), function(a) multiCalls(n, a, 4))
  dosages <- rep(NA, n)
  dosages[c(3, 17, 40)] <- c(8192, 16384, 100)
  path <- tempPath(".pgen")
  writePgen(path, "10", n, c(pgenMulti(3, calls[[1]], aux = "bd"), pgenMulti(5, calls[[2]], aux = "db"),
                             pgenMulti(5, calls[[3]], aux = "dd", dosage = "1", dosages = dosages)),
            layout = 6, header = "allele_counts 1")
  pick <- sample(n, 20)
  for (type in c("numeric", "ordinal")) {
    full <- Corvane::loadRows(pgenSource(path, n, type = type), 0:2)$values
    sel <- Corvane::loadRows(Corvane::dataSource("pgen", Corvane::loadOptions(path, samples = pick), 20,
                                                 type = type), 0:2)$values
    expect_identical(sel, full[pick, ], info = type)
  }
})

# The file of the same name beside a genotype file.
beside <- function(path, ext) sub("\\.(pgen|bed)$", ext, path)

selSource <- function(path, samples, rowCount = length(samples), type = "numeric", ...) {
  Corvane::dataSource("pgen", Corvane::loadOptions(path, samples = samples), rowCount, type = type,
                      sourceName = "geno", ...)
}

test_that("a selection by index or by ID loads the chosen samples in the asked order", {
  set.seed(21)
  n <- 40
  ids <- sprintf("s%02d", seq_len(n))
  gs <- vapply(1:8, function(v) paste(sample(c("0", "1", "2", "."), n, TRUE), collapse = ""), "")
  d <- rep(NA, n)
  d[c(2, 9, 30)] <- c(8192, 100, 32768)
  files <- list(
    bed = list(ext = ".bed", write = function(p) writePgen(p, "bed", n, vapply(gs, pgenVariant, "")),
               list = function(p) writeLines(paste(paste0("f", seq_len(n)), ids, 0, 0, 1, -9), beside(p, ".fam"))),
    fixed = list(ext = ".pgen", write = function(p) writePgen(p, "02", n, vapply(gs, pgenVariant, "")),
                 list = function(p) writeLines(c("#FID\tIID\tSEX", paste(0, ids, 1, sep = "\t")), beside(p, ".psam"))),
    ld = list(ext = ".pgen", write = function(p) {
      writePgen(p, "10", n, c(pgenVariant(gs[1], kind = "0"), pgenVariant(gs[1], kind = "2"),
                              pgenVariant(gs[3], dosage = "1", dosages = d), vapply(gs[4:8], pgenVariant, "")),
                layout = 4)
    }, list = function(p) writeLines(c("#IID\tSEX", paste(ids, 1, sep = "\t")), beside(p, ".psam"))),
    nohead = list(ext = ".pgen", write = function(p) {
      writePgen(p, "10", n, c(pgenVariant(gs[1], dosage = "3", dosages = d), vapply(gs[2:8], pgenVariant, "")),
                layout = 4, header = "allele_counts 1")
    }, list = function(p) writeLines(paste(0, ids, 0, 0, 2, -9, sep = "\t"), beside(p, ".psam"))))
  rows <- 0:7
  for (name in names(files)) {
    path <- tempPath(files[[name]]$ext)
    files[[name]]$write(path)
    files[[name]]$list(path)
    for (type in c("numeric", "ordinal")) {
      full <- Corvane::loadRows(pgenSource(path, n, type = type), rows)$values
      # Out of file order rows gather from the whole record, where the
      # dosages of samples left out must not land anywhere (sample 9's).
      picks <- list(half = sample(n, n / 2), all = sample(n), one = 7L, sorted = sort(sample(n, 9)),
                    reversed = rev(setdiff(seq_len(n), 9)))
      for (pick in picks) {
        info <- paste(name, type, length(pick))
        byIndex <- Corvane::loadRows(selSource(path, pick, type = type), rows)
        expect_identical(byIndex$values, full[pick, , drop = FALSE], info = info)
        byId <- Corvane::loadRows(selSource(path, ids[pick], type = type), rows)
        expect_identical(byId, byIndex, info = info)
        expect_identical(rownames(byId$values), ids[pick], info = info)  # IID, whatever the list's header
        # Over the selected samples; a variant they all miss has no frequency.
        maf <- apply(full[pick, , drop = FALSE] - (type != "numeric"), 2, mafText)
        got <- unname(byIndex$checkpoint[, "MAF"])
        expect_identical(got[maf != "NaN"], maf[maf != "NaN"], info = info)
      }
    }
  }
})

# The faults every provider words alike are in test-contract.R; these are
# the PGEN and .bed sample lists' own.
test_that("a selection from a sample list of the wrong length, or from a .bed without .fam, is refused", {
  n <- 5
  bare <- tempPath(".pgen")
  writePgen(bare, "02", n, vapply(genos, pgenVariant, ""))
  # A repeated ID in the list does not stop a selection by index.
  writeLines(paste("f", paste0("id", c(1, 2, 3, 2, 5))), beside(bare, ".psam"))
  expect_identical(Corvane::loadRow(selSource(bare, 4:5), 0)$values, c(NA, 0))
  writeLines(paste("f", paste0("id", 1:4)), beside(bare, ".psam"))
  expect_error(Corvane::loadRow(selSource(bare, "id1"), 0), paste0(
    "geno: ", bare, ": ", beside(bare, ".psam"), " lists 4 sample IDs, but the file has 5 samples, so IDs cannot be ",
    "matched"), fixed = TRUE)
  # Nor could its rows be named: a load of every sample or by index is refused too.
  for (src in list(pgenSource(bare, n), selSource(bare, 4:5))) {
    expect_error(Corvane::loadRow(src, 0), paste0(
      "geno: ", bare, ": ", beside(bare, ".psam"), " lists 4 sample IDs, but the file has 5 samples, so its rows ",
      "cannot be named: put the file's own sample list beside it"), fixed = TRUE, class = "corvaneFileError")
  }
  # Without a .psam, a .fam beside a PGEN file lists its samples.
  unlink(beside(bare, ".psam"))
  writeLines(paste("f", paste0("id", 1:5), 0, 0, 1, -9), beside(bare, ".fam"))
  expect_identical(Corvane::loadRow(selSource(bare, c("id5", "id2")), 1)$values, codes(genos[2])[c(5, 2)])
  expect_identical(rownames(Corvane::loadRows(pgenSource(bare, n), 0)$values), paste0("id", 1:5))

  bed <- tempPath(".bed")
  writePgen(bed, "bed", n, vapply(genos, pgenVariant, ""))
  expect_error(Corvane::loadRow(selSource(bed, 2:1), 0), paste0(
    "geno: ", bed, ": samples needs the .bed's sample count, which its .fam gives, but ", beside(bed, ".fam"),
    " does not exist"), fixed = TRUE)
})

test_that("a .bed's .fam must list rowCount samples", {
  bed <- tempPath(".bed")
  writePgen(bed, "bed", 5, vapply(genos, pgenVariant, ""))
  fam <- beside(bed, ".fam")
  writeLines(paste("f", paste0("id", 1:5), 0, 0, 1, -9), fam)
  for (case in list(list(4, "model data", NULL), list(6, "phenotypes", "phenotypes"))) {
    src <- do.call(pgenSource, c(list(bed, case[[1]]), if (!is.null(case[[3]])) list(dataLabel = case[[3]])))
    expect_error(Corvane::loadRow(src, 0), paste0(
      "geno: rowCount is ", case[[1]], ", but ", fam, " lists 5 samples: pass 5, or choose samples with samples= ",
      "(the ", case[[2]], " has ", case[[1]], " rows)"), fixed = TRUE)
  }
  expect_identical(Corvane::loadRow(pgenSource(bed, 5), 1)$values, codes(genos[2]))
  expect_identical(Corvane::loadRow(selSource(bed, c("id5", "id1")), 1)$values, codes(genos[2])[c(5, 1)])
})

test_that("the variant's identity comes from the .pvar or .bim beside the file", {
  n <- 5
  ids <- paste0("rs", seq_along(genos))
  pos <- 100 * seq_along(genos)
  ref <- c("A", "C", "G", "T", "A", "C")
  alt <- c("G", "T,A", "A", "C", "AT", "G")
  pvarHeader <- c("##fileformat=PVARv1.0", "##contig=<ID=1,length=1000>",
                  paste("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", sep = "\t"),
                  paste(c(1, 1, 2, 2, "X", "X"), pos, ids, ref, alt, ".", sep = "\t"))
  bimOrder <- paste(c(1, 1, 2, 2, "X", "X"), ids, 0, pos, alt, ref, sep = "\t")
  a1 <- c("G", "T", "A", "C", "AT", "G")
  a2 <- ref
  chr <- c("1", "1", "2", "2", "X", "X")
  kinds <- list(pvar = list(".pgen", ".pvar", pvarHeader), bare = list(".pgen", ".pvar", bimOrder),
                bim = list(".bed", ".bim", sub("T,A", "T", bimOrder)),
                pgenbim = list(".pgen", ".bim", sub("T,A", "T", bimOrder)),
                crlf = list(".pgen", ".bim", c(paste0(sub("T,A", "T", bimOrder), "\r"), "")))
  for (name in names(kinds)) {
    k <- kinds[[name]]
    path <- tempPath(k[[1]])
    writePgen(path, if (k[[1]] == ".bed") "bed" else "02", n, vapply(genos, pgenVariant, ""))
    writeLines(k[[3]], beside(path, k[[2]]))
    src <- pgenSource(path, n, hostCheckpoints = "fit")
    expect_identical(Corvane::checkpointNames(src), c("fit", "MAF", "SNP", "CHR", "BP", "A1", "A2"), info = name)
    got <- Corvane::loadRows(src, c(5, 0, 2))$checkpoint
    want <- list(SNP = ids, CHR = chr, BP = as.character(pos), A1 = a1, A2 = a2, fit = rep("host", 6))
    for (column in names(want)) {
      expect_identical(unname(got[, column]), want[[column]][c(6, 1, 3)], info = paste(name, column))
    }
    expect_identical(unname(Corvane::loadRow(src, 1)$checkpoint[c("SNP", "A1", "A2")]), c("rs2", "T", "C"))
  }

  none <- tempPath(".pgen")
  writePgen(none, "02", n, vapply(genos, pgenVariant, ""))
  expect_identical(Corvane::checkpointNames(pgenSource(none, n)), "MAF")

  short <- tempPath(".pgen")
  writePgen(short, "02", n, vapply(genos, pgenVariant, ""))
  pvar <- beside(short, ".pvar")
  cases <- list(
    list(pvarHeader[1:7], paste0("geno: ", pvar, " lists 4 variants, but ", short, " has 6")),
    list(sub("\tREF", "\tRF", pvarHeader), paste0("geno: the header of ", pvar, " names no REF column")),
    list(c(pvarHeader, pvarHeader[4]), paste0("geno: ", pvar, " lists 7 variants, but ", short, " has 6")))
  for (case in cases) {
    writeLines(case[[1]], pvar)
    expect_error(Corvane::loadRow(pgenSource(short, n), 0), case[[2]], fixed = TRUE, info = case[[2]])
  }
})

test_that("files that are not regular files are refused before they are opened", {
  fifo <- function(path) {
    status <- system2("mkfifo", shQuote(path))
    if (status != 0) stop("mkfifo failed")
    path
  }
  good <- tempPath(".pgen")
  writePgen(good, "02", 5, vapply(genos, pgenVariant, ""))
  goodBed <- tempPath(".bed")
  writePgen(goodBed, "bed", 5, vapply(genos, pgenVariant, ""))
  dir <- tempPath(".pgen")
  dir.create(dir)
  cases <- list(
    list(fifo(tempPath(".pgen")), NULL, function(p) p),
    list(fifo(tempPath(".bed")), NULL, function(p) p),
    list(dir, NULL, function(p) p),
    list(goodBed, NULL, function(p) fifo(beside(p, ".fam"))),
    list(good, c("a", "b"), function(p) fifo(beside(p, ".psam"))),
    list(tempPath(".pgen"), NULL, function(p) {
      writePgen(p, "02", 5, vapply(genos, pgenVariant, ""))
      fifo(beside(p, ".pvar"))
    }))
  for (case in cases) {
    path <- case[[1]]
    bad <- case[[3]](path)
    src <- selSource(path, case[[2]], rowCount = if (is.null(case[[2]])) 5 else length(case[[2]]))
    expect_error(Corvane::loadRow(src, 0), paste0("geno: ", bad, " is not a regular file"), fixed = TRUE,
                 info = bad)
  }
})

test_that("short reads say so, and name the file", {
  set.seed(5)
  # Large enough that a later record is not in the stream's buffer.
  many <- vapply(1:40, function(v) paste(sample(c("0", "1", "2"), 2000, TRUE), collapse = ""), "")
  path <- tempPath(".pgen")
  writePgen(path, "10", 2000, vapply(many, pgenVariant, "", kind = "0"), layout = 1)
  bytes <- readBin(path, "raw", file.size(path))
  cut <- tempPath(".pgen")
  writeBin(bytes[1:16], cut)  # inside the vblock table
  err <- tryCatch(Corvane::loadRow(pgenSource(cut, 2000), 0), error = conditionMessage)
  expect_identical(err, paste0("geno: cannot read the variant index of ", cut, " (PgfiInitPhase2(", cut, ") Error: ",
                               ".pgen read failure: unexpected end of file.)"))

  # The file shrinks after it was opened: the record read comes up short.
  src <- pgenSource(path, 2000)
  expect_identical(Corvane::loadRow(src, 0)$values, codes(many[1]))
  con <- file(path, "r+b")
  truncate(con)  # at 0
  close(con)
  expect_error(Corvane::loadRow(src, 39), paste0(
    "geno: ", path, ": cannot read row 39: unexpected end of file (read_dosages(varient 39) error code 4)"),
    fixed = TRUE)
  expect_error(Corvane::loadRow(src, 39), class = "corvaneFileError")  # cut short: the file's fault
})

test_that("MAF counts every called sample once, whatever the sample count and where the gaps fall", {
  # Sample counts around the summing loop's step of eight; hard calls with
  # missing ones, dosages for some samples, a variant with none called.
  set.seed(21)
  for (n in c(1, 7, 8, 9, 15, 61, 203)) {
    gs <- c(vapply(1:3, function(i) paste(sample(c("0", "1", "2", "."), n, TRUE, c(3, 3, 3, 2)), collapse = ""), ""),
            strrep(".", n), strrep("2", n))
    ds <- lapply(seq_along(gs), function(v) {
      d <- sample(0:32768, n, TRUE)
      d[runif(n) < if (v <= 2) 0.4 else 1] <- NA
      d
    })
    for (mode in c("02", "03")) {
      want <- if (mode == "02") lapply(gs, codes) else
        mapply(function(g, d) ifelse(is.na(d), codes(g), d / 16384), gs, ds, SIMPLIFY = FALSE)
      info <- paste(n, "samples, mode", mode)
      path <- tempPath(".pgen")
      lines <- if (mode == "02") vapply(gs, pgenVariant, "") else
        mapply(function(g, d) pgenVariant(g, dosage = "fixed", dosages = d), gs, ds)
      writePgen(path, mode, n, lines)
      r <- Corvane::loadRows(pgenSource(path, n), seq_along(gs) - 1)
      for (v in seq_along(gs)) {
        expect_identical(r$values[, v], unname(want[[v]]), info = paste(info, "variant", v))
        if (all(is.na(want[[v]]))) {
          expect_match(r$checkpoint[[v, "MAF"]], "nan", ignore.case = TRUE, info = info)
        } else {
          expect_identical(r$checkpoint[[v, "MAF"]], mafText(want[[v]]), info = paste(info, "variant", v))
        }
      }
    }
  }
})

test_that("a variant ID that is not UTF-8 keeps its bytes in the checkpoint and is escaped in a message", {
  path <- tempPath(".pgen")
  writePgen(path, "02", 5, vapply(genos[1:2], pgenVariant, ""))
  bim <- beside(path, ".bim")
  con <- file(bim, "wb")
  writeBin(c(charToRaw("1\trs"), as.raw(0xff), charToRaw("1\t0\t100\tA\tG\n1\trs2\t0\t200\tC\tT\n")), con)
  close(con)
  snp <- Corvane::loadRow(pgenSource(path, 5), 0)$checkpoint[["SNP"]]
  expect_identical(charToRaw(snp), c(charToRaw("rs"), as.raw(0xff), charToRaw("1")))
  # The path too is escaped where it is not UTF-8.
  odd <- rawToChar(c(charToRaw(tempdir()), charToRaw("/odd"), as.raw(0xe9), charToRaw(".pgen")))
  msg <- tryCatch(Corvane::loadRow(pgenSource(odd, 5), 0), error = conditionMessage)
  expect_true(startsWith(msg, "geno: cannot open "))
  expect_match(msg, "odd\\xe9.pgen", fixed = TRUE)
  expect_identical(nchar(substr(msg, 1, 20)), 20L)
})
