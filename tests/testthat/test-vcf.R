# The "vcf" provider end to end. Each fixture is written here as text VCF and
# turned into .vcf.gz and .bcf (with their indexes) by bcftools, which also
# gives the truth: the values every load is compared with come from
# `bcftools query` and `bcftools +dosage` on the same files, never from tarvex.

bcftools <- function(args, stdin = NULL) {
  exe <- Sys.which("bcftools")
  if (!nzchar(exe)) stop("bcftools is not installed: these tests take their truth from it (apt-get install bcftools)")
  out <- suppressWarnings(system2(exe, shQuote(args), stdout = TRUE, stderr = TRUE))
  if (!is.null(attr(out, "status"))) stop("bcftools ", paste(args, collapse = " "), " failed: ", paste(out, collapse = "\n"))
  out
}

vcfHeader <- function(samples, contigs = c("1", "X"), extra = character()) {
  c("##fileformat=VCFv4.2", sprintf("##contig=<ID=%s>", contigs),
    '##INFO=<ID=R2,Number=1,Type=Float,Description="Imputation quality">',
    '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
    '##FORMAT=<ID=DS,Number=A,Type=Float,Description="Dosage of each ALT allele">',
    '##FORMAT=<ID=GP,Number=G,Type=Float,Description="Genotype probabilities">', extra,
    paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", samples), collapse = "\t"))
}

# A record: the site's columns, then the FORMAT keys and one entry per sample.
vcfRecord <- function(chr, pos, id, ref, alt, format, entries, info = ".") {
  paste(c(chr, pos, id, ref, alt, ".", ".", info, format, entries), collapse = "\t")
}

# The text VCF and the three kinds made from it: list(vcf, vcf.gz with .tbi,
# bcf with .csi).
writeVcfKinds <- function(lines) {
  base <- tempfile(pattern = "tarvex-vcf-")
  text <- paste0(base, ".vcf")
  writeLines(lines, text)
  gz <- paste0(base, ".vcf.gz")
  bcf <- paste0(base, ".bcf")
  bcftools(c("view", "-Oz", "-o", gz, text))
  bcftools(c("index", "-t", gz))
  bcftools(c("view", "-Ob", "-o", bcf, text))
  bcftools(c("index", bcf))
  list(vcf = text, vcf.gz = gz, bcf = bcf)
}

# bcftools' per-sample values of one query format, samples x records, as text.
queryMatrix <- function(path, tag) {
  args <- c("query", "-f", sprintf("[%%%s\\t]\\n", tag), path)
  rows <- strsplit(bcftools(args), "\t", fixed = TRUE)
  do.call(cbind, rows)
}

firstValue <- function(entries) {
  x <- sub(",.*$", "", entries)
  suppressWarnings(ifelse(x == ".", NA_real_, as.numeric(x)))
}

# Dosage of allele 1 from GP as bcftools reads it: P(het) + 2 P(hom-alt) for
# a diploid call of two alleles, P[1] + 2 P[2] + the P of every (1, m), m >= 2,
# for more; P[1] for a haploid call; NA when any value is missing.
gpDosage <- function(entry, alleles) {
  if (entry == ".") return(NA_real_)
  p <- suppressWarnings(as.numeric(strsplit(entry, ",", fixed = TRUE)[[1]]))
  if (anyNA(p)) return(NA_real_)
  if (length(p) == alleles) return(p[2])
  d <- p[2] + 2 * p[3]
  if (alleles > 2) for (m in 2:(alleles - 1)) d <- d + p[m * (m + 1) / 2 + 2]
  d
}

# Copies of allele 1 per sample from `bcftools +dosage -t GT` (its first
# column of each sample is allele 1; -1 means missing). A call with any
# missing allele ("0/.", as bcftools query prints it) is NA: +dosage counts
# the alleles that are there, but a half-known call is not a dosage.
gtDosage <- function(path) {
  out <- bcftools(c("+dosage", path, "--", "-t", "GT"))
  rows <- strsplit(out[!startsWith(out, "#")], "\t", fixed = TRUE)
  m <- do.call(cbind, lapply(rows, function(r) firstValue(r[-(1:4)])))
  m[!is.na(m) & m < 0] <- NA_real_
  m[grepl(".", queryMatrix(path, "GT"), fixed = TRUE)] <- NA_real_
  m
}

# bcftools' truth for every record, taking DS, else GP, else GT, as each
# record's FORMAT holds them (the fixture states each record's first field).
truth <- function(path, fields) {
  ds <- queryMatrix(path, "DS")
  gp <- queryMatrix(path, "GP")
  gt <- gtDosage(path)
  alleles <- vapply(strsplit(bcftools(c("query", "-f", "%REF,%ALT\\n", path)), ",", fixed = TRUE), length, 0L)
  out <- matrix(NA_real_, nrow(gt), ncol(gt))
  for (v in seq_along(fields)) {
    out[, v] <- switch(fields[[v]],
                       DS = firstValue(ds[, v]),
                       GP = vapply(gp[, v], gpDosage, 0, alleles = alleles[[v]], USE.NAMES = FALSE),
                       GT = gt[, v])
  }
  out
}

vcfSource <- function(path, rowCount, ..., type = "numeric") {
  Corvane::dataSource("vcf", Corvane::loadOptions(path, ...), rowCount, type = type, sourceName = "geno")
}

samples5 <- sprintf("s%d", 1:5)

# The fixtures: the records and, per record, the field its load comes from.
fixtures <- list(
  "DS only" = list(fields = rep("DS", 3), records = c(
    vcfRecord(1, 100, "rs1", "A", "G", "DS", c("0", "0.5", "1.25", "2", "0.001"), info = "R2=0.91"),
    vcfRecord(1, 200, "rs2", "C", "T", "DS", c(".", "1", ".", "0.333", "1.999")),
    vcfRecord(1, 300, ".", "G", "A", "GT:DS", c("0/0:0.1", "0/1:0.9", "1/1:1.8", "./.:.", "0/1:1")))),
  "GP only" = list(fields = rep("GP", 3), records = c(
    vcfRecord(1, 100, "rs1", "A", "G", "GP", c("1,0,0", "0,1,0", "0,0,1", "0.2,0.5,0.3", "0.33,0.33,0.33")),
    vcfRecord(1, 200, "rs2", "C", "T", "GP", c(".", "0.5,0.5,0", "0.01,0.01,0.98", "0.34,0.34,0.33", "0.1,0.2,0.7")),
    vcfRecord(1, 300, "rs3", "G", "A", "GT:GP", c("0|0:0.9,0.1,0", "0|1:0.1,0.8,0.1", ".|.:.", "1|1:0,0,1", "0|0:1,0,0")))),
  "GT only" = list(fields = rep("GT", 3), records = c(
    vcfRecord(1, 100, "rs1", "A", "G", "GT", c("0/0", "0/1", "1/1", "./.", "1/0")),
    vcfRecord(1, 200, "rs2", "C", "T", "GT", c("0/.", "./1", "1/1", "0/0", ".")),
    vcfRecord(1, 300, "rs3", "G", "A", "GT", c("0/1", "0/1", "0/0", "1/1", "1/1")))),
  "mixed records" = list(fields = c("DS", "GP", "GT", "DS"), records = c(
    vcfRecord(1, 100, "rs1", "A", "G", "GT:DS:GP", c("0/1:0.8:0.3,0.6,0.1", "1/1:2:0,0,1", "0/0:0:1,0,0", "./.:.:.", "0/1:1.1:0,0.9,0.1")),
    vcfRecord(1, 200, "rs2", "C", "T", "GT:GP", c("0/1:0.2,0.7,0.1", "1/1:0,0.1,0.9", "0/0:1,0,0", "./.:.", "0/0:0.6,0.4,0")),
    vcfRecord(1, 300, "rs3", "G", "A", "GT", c("0/1", "1/1", "0/0", "./.", "0/1")),
    vcfRecord(1, 400, "rs4", "T", "C", "DS", c("0.5", "1.5", "2", "0", ".")))),
  "phased GT" = list(fields = rep("GT", 2), records = c(
    vcfRecord(1, 100, "rs1", "A", "G", "GT", c("0|0", "0|1", "1|0", "1|1", ".|1")),
    vcfRecord(1, 200, "rs2", "C", "T", "GT", c("1|1", "1|0", "0|1", "0|0", "0|0")))),
  "haploid calls" = list(fields = c("GT", "DS", "GP", "GT"), records = c(
    vcfRecord("X", 100, "x1", "A", "G", "GT", c("0", "1", ".", "0/1", "1/1")),
    vcfRecord("X", 200, "x2", "C", "T", "GT:DS", c("0:0.1", "1:0.9", ".:.", "0/1:1.2", "1/1:1.9")),
    vcfRecord("X", 300, "x3", "G", "A", "GT:GP", c("0:0.8,0.2", "1:0.1,0.9", ".:.", "0/1:0.1,0.8,0.1", "1:0,1")),
    vcfRecord("X", 400, "x4", "T", "C", "GT", c(".", "1", "0", "./.", "1")))),
  "three alleles" = list(fields = c("GT", "DS", "GP"), records = c(
    vcfRecord(1, 100, "rs1", "A", "G,T", "GT", c("0/1", "1/2", "2/2", "1/1", "0/2")),
    vcfRecord(1, 200, "rs2", "C", "T,G", "DS", c("0.5,0.4", "1,1", "0,2", "2,0", ".,.")),
    vcfRecord(1, 300, "rs3", "G", "A,C", "GP", c("0.1,0.8,0.1,0,0,0", "0,0,0,0,1,0", "0,0,0,0,0,1", "0,0,1,0,0,0", ".")))))

# The values alone: the comparisons below are with bcftools' unnamed matrices.
loadAll <- function(src, n) {
  r <- Corvane::loadRows(src, seq_len(n) - 1)
  r$values <- unname(r$values)
  r
}

test_that("loads agree with bcftools on every fixture and file kind", {
  for (name in names(fixtures)) {
    fx <- fixtures[[name]]
    files <- writeVcfKinds(c(vcfHeader(samples5), fx$records))
    want <- truth(files$bcf, fx$fields)
    for (kind in names(files)) {
      info <- paste(name, kind)
      r <- loadAll(vcfSource(files[[kind]], 5), length(fx$fields))
      expect_identical(is.na(r$values), is.na(want), label = info)
      expect_equal(r$values, want, tolerance = 1e-6, label = info)
    }
  }
})

test_that("sample selections by index and by ID agree with bcftools' own selection", {
  fx <- fixtures[["mixed records"]]
  files <- writeVcfKinds(c(vcfHeader(samples5), fx$records))
  # bcftools keeps file order; the selection's order is the rows' order.
  selections <- list(c(4, 2), c(5, 1, 3), 3, c(2, 1, 3, 4, 5))
  for (sel in selections) {
    ids <- samples5[sel]
    want <- truth(files$bcf, fx$fields)[sel, , drop = FALSE]
    for (kind in names(files)) {
      for (request in list(sel, ids)) {
        info <- paste(kind, paste(request, collapse = ","))
        r <- loadAll(vcfSource(files[[kind]], length(sel), samples = request), length(fx$fields))
        expect_identical(is.na(r$values), is.na(want), label = info)
        expect_equal(r$values, want, tolerance = 1e-6, label = info)
      }
    }
  }
})

test_that("an ID that htslib's sample list cannot carry still selects its sample", {
  ids <- c("a,b", "c", "^d")
  files <- writeVcfKinds(c(vcfHeader(ids), vcfRecord(1, 100, "rs1", "A", "G", "DS", c("0.5", "1", "1.5"))))
  for (kind in names(files)) {
    r <- Corvane::loadRow(vcfSource(files[[kind]], 2, samples = c("^d", "a,b")), 0)
    expect_equal(r$values, c(1.5, 0.5), tolerance = 1e-6, label = kind)
  }
})

test_that("ordinal columns take levels 1-3 from GT, haploid calls 1-2, missing NA", {
  fx <- fixtures[["haploid calls"]]
  files <- writeVcfKinds(c(vcfHeader(samples5), fx$records))
  copies <- gtDosage(files$bcf)
  for (kind in names(files)) {
    r <- loadAll(vcfSource(files[[kind]], 5, type = "ordinal"), 4)
    expect_equal(unname(r$values), unname(copies + 1), label = kind)
  }
})

test_that("checkpoints name the record, count the first ALT and give the imputation quality", {
  files <- writeVcfKinds(c(vcfHeader(samples5),
                           vcfRecord(1, 100, "rs1", "A", "G,T", "GT", c("0/1", "1/1", "0/0", "./.", "1/2"), "R2=0.875"),
                           vcfRecord(1, 300, ".", "G", ".", "GT", c("0/0", "0/0", "0/0", "0/0", "0/0")),
                           vcfRecord("X", 2000, ".", "C", "T", "GT:DS", c("0:0.25", "1:1", ".:.", "0/1:1", "1/1:2"))))
  site <- strsplit(bcftools(c("query", "-f", "%ID\\t%CHROM\\t%POS\\t%REF\\t%ALT{0}\\n", files$bcf)), "\t")
  for (kind in names(files)) {
    r <- loadAll(vcfSource(files[[kind]], 5), 3)
    cp <- r$checkpoint
    expect_identical(colnames(cp), c("SNP", "CHR", "BP", "A1", "A2", "MAF", "INFO"))
    expect_identical(unname(cp[, "CHR"]), vapply(site, `[`, "", 2), label = kind)
    expect_identical(unname(cp[, "BP"]), vapply(site, `[`, "", 3), label = kind)
    expect_identical(unname(cp[, "A2"]), vapply(site, `[`, "", 4), label = kind)
    expect_identical(unname(cp[, "A1"]), vapply(site, `[`, "", 5), label = kind)
    expect_identical(unname(cp[, "SNP"]), c("rs1", "1:300:G:.", "X:2000:C:T"), label = kind)
    # Record 1: 1 + 2 + 0 + 1 copies of G over 4 diploid samples; record 3:
    # 0.25 + 1 (haploid) + 1 + 2 over 1 + 1 + 2 + 2 copies.
    expect_identical(unname(cp[, "MAF"]), sprintf("%.8f", c(4 / 8, 0, 4.25 / 6)), label = kind)
    expect_identical(unname(cp[, "INFO"]), c("0.875", "NA", "NA"), label = kind)
  }
})

test_that("INFO comes from DR2 or INFO when the header declares no R2", {
  for (tag in c("DR2", "INFO")) {
    header <- sub("ID=R2,", sprintf("ID=%s,", tag), vcfHeader(samples5), fixed = TRUE)
    files <- writeVcfKinds(c(header, vcfRecord(1, 100, "rs1", "A", "G", "DS", rep("1", 5), sprintf("%s=0.5", tag))))
    expect_identical(Corvane::loadRow(vcfSource(files$bcf, 5), 0)$checkpoint[["INFO"]], "0.5", label = tag)
  }
})

test_that("the field option forces one field on every record, and a record without it is refused", {
  fx <- fixtures[["mixed records"]]
  files <- writeVcfKinds(c(vcfHeader(samples5), fx$records))
  gt <- gtDosage(files$bcf)
  for (kind in names(files)) {
    src <- vcfSource(files[[kind]], 5, field = "GT")
    expect_equal(loadAll(src, 3)$values, gt[, 1:3], label = kind)
    expect_error(Corvane::loadRow(src, 3), "variant rs4 at 1:400: the record holds no GT, which was asked for",
                 fixed = TRUE)
    src <- vcfSource(files[[kind]], 5, field = "DS")
    expect_equal(Corvane::loadRow(src, 0)$values, firstValue(queryMatrix(files$bcf, "DS")[, 1]), tolerance = 1e-6)
    expect_error(Corvane::loadRow(src, 1), paste0("geno: ", files[[kind]], ": variant rs2 at 1:200: the record holds no DS, which was asked for"), fixed = TRUE)
  }
  expect_error(Corvane::loadRow(vcfSource(files$bcf, 5, field = "dosage"), 0),
               "the field option must be NULL", fixed = TRUE)
  expect_error(Corvane::loadRow(vcfSource(files$bcf, 5, field = "DS", type = "ordinal"), 0),
               "an ordinal column takes hard calls from GT", fixed = TRUE)
})

test_that("rows stream in order; a jump uses the index, or reopens and skips without one", {
  records <- vapply(1:30, function(i) vcfRecord(if (i <= 20) 1 else "X", i * 10, sprintf("v%d", i), "A", "G", "DS",
                                                 sprintf("%.3f", (i + 0:4) %% 3)), "")
  files <- writeVcfKinds(c(vcfHeader(samples5), records))
  want <- truth(files$bcf, rep("DS", 30))
  order <- c(0:4, 25, 3, 29, 10, 0, 21, 22, 7, 19, 20)
  unindexed <- c(files$vcf.gz, files$bcf)
  plain <- paste0(tempfile(), c(".vcf.gz", ".bcf"))
  file.copy(unindexed, plain)
  cases <- list(list(files$vcf, FALSE), list(files$vcf.gz, TRUE), list(files$bcf, TRUE),
                list(plain[1], FALSE), list(plain[2], FALSE))
  for (case in cases) {
    src <- vcfSource(case[[1]], 5)
    expect_identical(Corvane::numVariants(src), 0L)  # closed
    for (row in order) {
      r <- Corvane::loadRow(src, row)
      expect_equal(r$values, want[, row + 1], tolerance = 1e-6, label = paste(case[[1]], row))
      expect_identical(r$checkpoint[["SNP"]], sprintf("v%d", row + 1))
    }
    expect_identical(Corvane::numVariants(src), 30L, label = case[[1]])
    # Backward jumps (four in `order`) reopen only where there is no index.
    expect_identical(Corvane::openCount(src), if (case[[2]]) 1L else 5L, label = case[[1]])
    expect_error(Corvane::loadRow(src, 30), "row 30 is past the last variant: the file has 30 variants, rows 0 to 29",
                 fixed = TRUE)
    expect_identical(Corvane::loadRow(src, 5)$checkpoint[["SNP"]], "v6")
  }
})

test_that("DS and GP out of range are refused naming the variant and the sample", {
  cases <- list(
    list("DS", "2.5", "variant rs1 at 1:100: sample \"s2\": DS is 2.5, outside [0, 2]"),
    list("DS", "-0.01", "sample \"s2\": DS is -0.00999999978, outside [0, 2]"),
    list("DS", "nan", "sample \"s2\": DS is nan, outside [0, 2]"),
    list("GT:DS", "1:1.5", "sample \"s2\": DS is 1.5, outside [0, 1]"),
    list("GP", "0.5,-0.1,0.6", "sample \"s2\": GP holds -0.100000001, below 0"),
    list("GP", "0.5,0.5,0.5", "sample \"s2\": GP sums to 1.5, past 1"),
    list("GP", "0.5,0.5,0,0", "sample \"s2\": GP holds 4 values, which fit neither a haploid nor a diploid call of 2 alleles"))
  for (case in cases) {
    ok <- if (case[[1]] == "GT:DS") "0:0" else if (case[[1]] == "GP") "1,0,0" else "1"
    files <- writeVcfKinds(c(vcfHeader(c("s1", "s2", "s3")),
                             vcfRecord(1, 100, "rs1", "A", "G", case[[1]], c(ok, case[[2]], ok)),
                             vcfRecord(1, 200, "rs2", "A", "G", case[[1]], c(ok, ok, ok))))
    for (kind in names(files)) {
      src <- vcfSource(files[[kind]], 3)
      expect_error(Corvane::loadRow(src, 0), paste0("geno: ", files[[kind]], ": ", if (!startsWith(case[[3]], "variant")) "variant rs1 at 1:100: ", case[[3]], "; the record is damaged and was not loaded"), fixed = TRUE)
      # The source stays usable: the next record loads.
      expect_length(Corvane::loadRow(src, 1)$values, 3)
    }
  }
})

test_that("a GP within its rounding slack loads, limited to the range", {
  files <- writeVcfKinds(c(vcfHeader(c("s1", "s2")), vcfRecord(1, 100, "rs1", "A", "G", "GP", c("0,0.01,1", "0.34,0.34,0.33"))))
  expect_equal(Corvane::loadRow(vcfSource(files$bcf, 2), 0)$values, c(2, 1), tolerance = 1e-6)
})

test_that("damaged and unfit files are refused with errors that say what is wrong", {
  good <- writeVcfKinds(c(vcfHeader(samples5), fixtures[["DS only"]]$records))
  cutShort <- function(path) {
    out <- tempfile(fileext = sub("^[^.]*", "", basename(path)))
    bytes <- readBin(path, "raw", file.size(path))
    writeBin(bytes[seq_len(length(bytes) - 40)], out)
    out
  }
  flipped <- function(path) {
    out <- tempfile(fileext = ".bcf")
    bytes <- readBin(path, "raw", file.size(path))
    at <- 40:60 + floor(length(bytes) / 2) - 30
    bytes[at] <- as.raw(255 - as.integer(bytes[at]))
    writeBin(bytes, out)
    out
  }
  stale <- tempfile(fileext = ".bcf")
  file.copy(good$bcf, stale)
  file.copy(paste0(good$bcf, ".csi"), paste0(stale, ".csi"))
  Sys.setFileTime(paste0(stale, ".csi"), Sys.time() - 3600)
  text <- tempfile(fileext = ".vcf")
  writeLines(c("chr\tpos\tdosage", "1\t100\t0.5"), text)
  badLine <- tempfile(fileext = ".vcf")
  writeLines(c(vcfHeader(samples5), vcfRecord(1, 100, "rs1", "A", "G", "DS", c("1", "abc", "1", "1", "1"))), badLine)
  undeclared <- tempfile(fileext = ".vcf")
  writeLines(c(vcfHeader(samples5), vcfRecord(2, 100, "rs1", "A", "G", "DS", rep("1", 5))), undeclared)
  noGp <- writeVcfKinds(c(grep("ID=GP", vcfHeader(samples5), value = TRUE, invert = TRUE),
                          vcfRecord(1, 100, "rs1", "A", "G", "DS", rep("1", 5))))
  nothing <- writeVcfKinds(c(grep("FORMAT=", vcfHeader(samples5), value = TRUE, invert = TRUE),
                             vcfRecord(1, 100, "rs1", "A", "G", ".", rep(".", 5))))
  # A NUL byte inside a record, and an empty sample column: htslib's parser
  # overruns its buffers on both while it keeps only some samples.
  nul <- tempfile(fileext = ".vcf")
  writeLines(vcfHeader(samples5), nul)
  con <- file(nul, "ab")
  writeBin(c(charToRaw(vcfRecord(1, 100, "rs1", "A", "G", "DS", c("1", "1", "1", "1", "1"))), as.raw(0),
             charToRaw("\t1\n")), con)
  close(con)
  emptyColumn <- tempfile(fileext = ".vcf")
  writeLines(c(vcfHeader(c("s1", "", "s3", "s4", "s5")), vcfRecord(1, 100, "rs1", "A", "G", "DS", rep("1", 5))),
             emptyColumn)
  fifo <- tempfile()
  stopifnot(system2("mkfifo", fifo) == 0)
  dir <- tempfile()
  dir.create(dir)
  cases <- list(
    list(cutShort(good$vcf.gz), "the file ends without BGZF's end-of-file block, so it was cut short"),
    list(cutShort(good$bcf), "the file ends without BGZF's end-of-file block, so it was cut short"),
    list(flipped(good$bcf), "damaged"),
    list(badLine, "variant rs1 at 1:100: the record cannot be read: it is damaged"),
    list(nul, "record 1: the record holds a NUL byte: the file is damaged"),
    list(emptyColumn, "the header's sample column 2 is empty or holds a tab: the #CHROM line is damaged"),
    list(undeclared, "variant rs1 at 2:100: the record is damaged (undeclared contig)"),
    list(noGp$bcf, "the header declares no FORMAT field GP, which was asked for", "GP"),
    list(nothing$bcf, "the header declares none of the FORMAT fields DS, GP and GT"),
    list(stale, "the index is older than"),
    list(text, "is a text file, not a VCF or BCF file"),
    list(fifo, "not a regular file (a FIFO, device or directory)"),
    list(dir, "not a regular file (a FIFO, device or directory)"),
    list(paste0(dir, "/none.vcf.gz"), "cannot open the file: No such file or directory"))
  for (case in cases) {
    src <- vcfSource(case[[1]], 5, field = if (length(case) > 2) case[[3]] else NULL)
    err <- tryCatch({ Corvane::loadRows(src, 0:2); "loaded" }, error = conditionMessage)
    expect_true(startsWith(err, "geno: "), label = paste(case[[1]], err))
    expect_true(grepl(case[[2]], err, fixed = TRUE), label = paste(case[[1]], "gave:", err))
  }
})

test_that("rowCount and the samples option are checked as for the other providers", {
  files <- writeVcfKinds(c(vcfHeader(samples5), fixtures[["DS only"]]$records))
  expect_error(Corvane::loadRow(vcfSource(files$bcf, 4), 0),
               paste0("geno: rowCount is 4, but ", files$bcf, " has 5 samples: pass 5, or choose samples with samples= ",
                      "(model data has 4 rows but ", files$bcf, " has 5 samples)"), fixed = TRUE)
  expect_error(Corvane::loadRow(vcfSource(files$bcf, 3, samples = c(1, 2)), 0), "geno: ", fixed = TRUE)
  expect_error(Corvane::loadRow(vcfSource(files$bcf, 1, samples = 6), 0), files$bcf, fixed = TRUE)
  expect_error(Corvane::loadRow(vcfSource(files$bcf, 1, samples = "nobody"), 0), "\"nobody\"", fixed = TRUE)
  expect_error(Corvane::loadRow(vcfSource(files$bcf, 2, samples = c(1, 1)), 0), "twice", fixed = TRUE)
})

test_that("BGZF threads come from options(tarvex.threads) or TARVEX_THREADS and change no value", {
  records <- vapply(1:200, function(i) vcfRecord(1, i, sprintf("v%d", i), "A", "G", "DS",
                                                  sprintf("%.3f", ((i * 7 + 0:4) %% 20) / 10)), "")
  files <- writeVcfKinds(c(vcfHeader(samples5), records))
  want <- loadAll(vcfSource(files$bcf, 5), 200)$values
  old <- options(tarvex.threads = 3)
  on.exit(options(old))
  for (kind in c("vcf.gz", "bcf")) expect_identical(loadAll(vcfSource(files[[kind]], 5), 200)$values, want)
  options(tarvex.threads = 0)
  expect_error(vcfSource(files$bcf, 5), "tarvex.threads must be a whole number from 1", fixed = TRUE)
  options(tarvex.threads = NULL)
  saved <- Sys.getenv("TARVEX_THREADS", unset = NA)
  Sys.setenv(TARVEX_THREADS = "2")
  expect_identical(loadAll(vcfSource(files$vcf.gz, 5), 200)$values, want)
  Sys.setenv(TARVEX_THREADS = "two")
  expect_error(vcfSource(files$bcf, 5), "TARVEX_THREADS must be a whole number from 1", fixed = TRUE)
  if (is.na(saved)) Sys.unsetenv("TARVEX_THREADS") else Sys.setenv(TARVEX_THREADS = saved)
})
