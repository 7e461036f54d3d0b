# genotypes(): the matrix-like view of a genotype file, checked against the
# host's loadRows() on the same file for every provider kind.

genoIds <- c("a1", "a2", "a3", "a4", "a5")
genoCalls <- c("012.0", "22110", "0.1.2", "10201")

# One small cohort as each kind stores it: .pgen/.pvar/.psam, .bed/.bim/.fam
# .bgen/.bgi, and an indexed BCF and .vcf.gz written by bcftools from text
# GT, with the same samples, variants and counted allele.
writeKind <- function(kind) {
  dir <- tempfile("tarvex-genotypes-")
  dir.create(dir)
  snps <- paste0("v", seq_along(genoCalls))
  chr <- c("1", "1", "2", "2")
  pos <- c(100, 200, 50, 70)
  if (kind %in% c("bcf", "vcfgz")) {
    text <- file.path(dir, "c.vcf")
    gt <- function(g) c("0" = "0/0", "1" = "0/1", "2" = "1/1", "." = "./.")[strsplit(g, "")[[1]]]
    writeLines(c("##fileformat=VCFv4.2", "##contig=<ID=1>", "##contig=<ID=2>",
                 "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
                 paste(c("#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", genoIds), collapse = "\t"),
                 vapply(seq_along(genoCalls), function(v) {
                   paste(c(chr[v], pos[v], snps[v], "A", "G", ".", ".", ".", "GT", gt(genoCalls[v])), collapse = "\t")
                 }, "")), text)
    path <- file.path(dir, if (kind == "bcf") "c.bcf" else "c.vcf.gz")
    exe <- Sys.which("bcftools")
    if (!nzchar(exe)) stop("bcftools is not installed: the vcf fixtures are written with it")
    stopifnot(system2(exe, c("view", if (kind == "bcf") "-Ob" else "-Oz", "-o", shQuote(path), shQuote(text))) == 0,
              system2(exe, c("index", shQuote(path))) == 0)
    return(path)
  }
  if (kind == "bgen") {
    path <- file.path(dir, "c.bgen")
    probs <- function(g) lapply(strsplit(g, "")[[1]], function(ch) {
      if (ch == ".") NULL else c(ch == "2", ch == "1", ch == "0") * 1
    })
    writeBgen(path, 2, length(genoIds), vapply(seq_along(genoCalls), function(v) {
      bgenVariant(snps[v], snps[v], chr[v], pos[v], "G", "A", probs(genoCalls[v]))
    }, ""), bits = 16, header = paste(c("sample_names", genoIds), collapse = " "))
    return(path)
  }
  bed <- kind == "bed"
  path <- file.path(dir, if (bed) "c.bed" else "c.pgen")
  writePgen(path, if (bed) "bed" else "10", length(genoIds), vapply(genoCalls, pgenVariant, ""))
  if (bed) {
    writeLines(paste(chr, snps, 0, pos, "G", "A", sep = "\t"), file.path(dir, "c.bim"))
    writeLines(paste("f", genoIds, 0, 0, 1, -9), file.path(dir, "c.fam"))
  } else {
    writeLines(c("#CHROM\tPOS\tID\tREF\tALT", paste(chr, pos, snps, "A", "G", sep = "\t")), file.path(dir, "c.pvar"))
    writeLines(c("#IID", genoIds), file.path(dir, "c.psam"))
  }
  path
}

genoKinds <- c(pgen = "pgen", bed = "pgen", bgen = "bgen", bcf = "vcf", vcfgz = "vcf")

test_that("every kind reads the values, names and variants that loadRows and the variant list give", {
  for (k in names(genoKinds)) {
    path <- writeKind(k)
    g <- genotypes(path)
    src <- Corvane::dataSource(genoKinds[[k]], Corvane::loadOptions(path), 5)
    loaded <- Corvane::loadRows(src, 0:3)
    expect_identical(dim(g), c(5L, 4L), info = k)
    expect_identical(dimnames(g), list(genoIds, paste0("v", 1:4)), info = k)
    all <- g[, ]
    expect_identical(dimnames(all), dimnames(g), info = k)
    expect_equal(unname(all), unname(loaded$values), tolerance = 1e-4, info = k)
    expect_equal(unname(all[, 1]), c(0, 1, 2, NA, 0), tolerance = 1e-4, info = k)
    v <- tarvex::variants(g)
    expect_identical(names(v), c("variant_id", "chromosome", "position", "effect_allele", "other_allele"))
    expect_identical(v$variant_id, unname(loaded$checkpoint[, "SNP"]), info = k)
    expect_identical(v$chromosome, c("1", "1", "2", "2"), info = k)
    expect_identical(v$position, c(100L, 200L, 50L, 70L), info = k)
    # The counted allele is G for every kind: the .pvar's ALT, the .bim's A1,
    # the BGEN's first allele, the VCF's first ALT.
    expect_identical(v$effect_allele, rep("G", 4), info = k)
    expect_identical(v$other_allele, rep("A", 4), info = k)
    shown <- capture.output(print(g))
    expect_match(shown[1], paste0(genoKinds[[k]], ": ", path), fixed = TRUE, info = k)
    expect_match(shown[2], "5 samples x 4 variants", fixed = TRUE, info = k)
  }
})

test_that("x[i, j] picks by index, name and logical, with base R's drop", {
  for (k in names(genoKinds)) {
    g <- genotypes(writeKind(k))
    m <- g[, ]
    cases <- list(
      list(quote(g[2, 3]), m[2, 3]),
      list(quote(g["a3", "v2"]), m["a3", "v2"]),
      list(quote(g[c("a5", "a1"), ]), m[c("a5", "a1"), ]),
      list(quote(g[, c(4, 1)]), m[, c(4, 1)]),
      list(quote(g[, "v4"]), m[, "v4"]),
      list(quote(g[2, ]), m[2, ]),
      list(quote(g[2, , drop = FALSE]), m[2, , drop = FALSE]),
      list(quote(g[, 3, drop = FALSE]), m[, 3, drop = FALSE]),
      list(quote(g[c(TRUE, FALSE), c(FALSE, TRUE, TRUE, FALSE)]), m[c(TRUE, FALSE), c(FALSE, TRUE, TRUE, FALSE)]),
      list(quote(g[-1, -2]), m[-1, -2]),
      list(quote(g[, integer()]), m[, integer()]))
    for (case in cases) expect_identical(eval(case[[1]]), case[[2]], info = paste(k, deparse(case[[1]])))
    expect_error(g[, 5], class = "corvaneInputError")
    expect_error(g[, "nope"], "unknown variant ID: nope", fixed = TRUE)
    expect_error(g[1], "x[i, j]", fixed = TRUE)
  }
})

test_that("a sample selection names and orders the rows, as the provider loads them", {
  for (k in names(genoKinds)) {
    path <- writeKind(k)
    full <- genotypes(path)[, ]
    for (pick in list(c("a4", "a2"), c(4, 2))) {
      g <- genotypes(path, samples = pick)
      src <- Corvane::dataSource(genoKinds[[k]], Corvane::loadOptions(path, samples = pick), 2)
      expect_identical(rownames(g[, ]), c("a4", "a2"), info = k)
      expect_equal(unname(g[, ]), unname(Corvane::loadRows(src, 0:3)$values), info = k)
      expect_identical(g[, ], full[c(4, 2), ], info = k)
    }
  }
})

test_that("hard calls are 0, 1, 2 copies of the counted allele, as the ordinal levels load", {
  for (k in c("pgen", "bed", "bcf")) {
    path <- writeKind(k)
    h <- genotypes(path, values = "hardcall")
    src <- Corvane::dataSource(genoKinds[[k]], Corvane::loadOptions(path), 5, type = "ordinal")
    expect_identical(unname(h[, ]), unname(Corvane::loadRows(src, 0:3)$values) - 1, info = k)
    expect_true(is.double(h[, ]))
    expect_match(capture.output(print(h))[2], "hard calls", fixed = TRUE)
  }
})

test_that("what is wrong with the files or the selection fails at opening, by kind", {
  pgen <- writeKind("pgen")
  bgen <- writeKind("bgen")
  noIndex <- writeKind("bgen")
  unlink(paste0(noIndex, ".bgi"))
  noPsam <- writeKind("pgen")
  unlink(sub("pgen$", "psam", noPsam))
  shortPvar <- writeKind("pgen")
  pvar <- sub("pgen$", "pvar", shortPvar)
  writeLines(head(readLines(pvar), -1), pvar)
  bcf <- writeKind("bcf")
  notBcf <- file.path(tempfile("tarvex-genotypes-"), "c.bcf")
  dir.create(dirname(notBcf))
  writeLines("#CHROM POS", notBcf)
  # A record whose sample columns stop short of the header's.
  cutRecord <- file.path(tempfile("tarvex-genotypes-"), "c.vcf")
  dir.create(dirname(cutRecord))
  writeLines(c("##fileformat=VCFv4.2", "##contig=<ID=1>", "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"G\">",
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta1\ta2",
               "1\t5\tv1\tA\tG\t.\t.\t.\tGT\t0/1\t1/1", "1\t9\tv2\tA\tG\t.\t.\t.\tGT\t0/1"), cutRecord)
  cases <- list(
    list(quote(genotypes(file.path(tempdir(), "none.pgen"))), "corvaneFileError", "none.pgen does not exist"),
    list(quote(genotypes(notBcf)), "corvaneFileError", paste0(notBcf, ": not a VCF or BCF file")),
    list(quote(genotypes(cutRecord)), "corvaneDataError", paste0(cutRecord, ": variant v2 at 1:9: ")),
    list(quote(genotypes(bcf, samples = "zz")), "corvaneInputError", "not in the file's sample list"),
    list(quote(genotypes(noIndex)), "corvaneFileError", paste0(noIndex, " has no index ", noIndex, ".bgi")),
    list(quote(genotypes(noPsam)), "corvaneFileError", "has no .psam or .fam beside it"),
    list(quote(genotypes(tempdir())), "corvaneFileError", "is not a genotype file"),
    list(quote(genotypes(shortPvar)), "corvaneError", paste0(pvar, " lists 3 variants, but ", shortPvar, " has 4")),
    list(quote(genotypes(pgen, samples = c("a1", "zz"))), "corvaneInputError",
         "1 sample ID is not in the file's sample list (matched against IID"),
    list(quote(genotypes(bgen, samples = "zz")), "corvaneInputError", "not in the file's sample list"),
    list(quote(genotypes(pgen, samples = 6)), "corvaneInputError", "whole numbers from 1 to 5"),
    list(quote(genotypes(pgen, values = "dosages")), "corvaneInputError", "values must be \"dosage\" or \"hardcall\""),
    list(quote(genotypes(bgen, values = "hardcall")), "corvaneInputError",
         "a BGEN file stores probabilities, not hard calls; use values = \"dosage\""))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, case[[2]])
    expect_match(conditionMessage(err), case[[3]], fixed = TRUE, info = deparse(case[[1]]))
    expect_identical(conditionCall(err), case[[1]], info = deparse(case[[1]]))
  }
  # A damaged genotype file fails here too, not at the first read, as this call's failure.
  writeBin(as.raw(c(0x6c, 0x1b, 0x10, 1:5)), pgen)
  err <- tryCatch(genotypes(pgen), error = function(e) e)
  expect_s3_class(err, "corvaneError")
  expect_match(conditionMessage(err), "^genotypes: ")
  expect_match(conditionMessage(err), pgen, fixed = TRUE)
  expect_identical(conditionCall(err), quote(genotypes(pgen)))
})

test_that("a PLINK prefix opens the one genotype file beside it, and names what it found otherwise", {
  path <- writeKind("bed")
  prefix <- sub("[.]bed$", "", path)
  expect_identical(dim(genotypes(prefix)), c(5L, 4L))
  file.copy(path, paste0(prefix, ".pgen"))
  expect_error(genotypes(prefix), "names several genotype files; found beside it: c.bed, c.bim, c.fam, c.pgen",
               fixed = TRUE)
})
