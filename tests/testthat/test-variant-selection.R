# Choosing variants: options region ("chr:from-to") and variants (IDs), for
# every provider and file kind, checked against a filter of a whole load.

set.seed(27)
vsSamples <- 6
vsVariants <- 30
vsChr <- ifelse(seq_len(vsVariants) <= 20, "01", "02")
vsPos <- 1000 + 10 * seq_len(vsVariants)
vsIds <- paste0("rs", seq_len(vsVariants))
vsGenos <- vapply(seq_len(vsVariants), function(v) paste(sample(c("0", "1", "2", "."), vsSamples, TRUE), collapse = ""),
                  "")

vsFiles <- local({
  pgen <- tempPath(".pgen")
  writePgen(pgen, "02", vsSamples, vapply(vsGenos, pgenVariant, ""))
  writeLines(c("#CHROM\tPOS\tID\tREF\tALT", paste(vsChr, vsPos, vsIds, "A", "G", sep = "\t")),
             sub("pgen$", "pvar", pgen))
  bed <- tempPath(".bed")
  writePgen(bed, "bed", vsSamples, vapply(vsGenos, pgenVariant, ""))
  writeLines(paste(vsChr, vsIds, 0, vsPos, "G", "A", sep = "\t"), sub("bed$", "bim", bed))
  bgen <- tempPath(".bgen")
  sets <- list(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), c(0.25, 0.5, 0.25))
  # Written out of position order: rows follow the index's order.
  order <- c(seq(2, vsVariants, 2), seq(1, vsVariants, 2))
  writeBgen(bgen, 2, vsSamples, vapply(order, function(v) {
    bgenVariant(paste0("v", v), vsIds[v], vsChr[v], vsPos[v], "A", "G",
                lapply(seq_len(vsSamples), function(i) sets[[(i + v) %% 4 + 1]]))
  }, ""), compression = "zlib", bits = 16)
  list(pgen = pgen, bed = bed, bgen = bgen)
})
vsProvider <- function(kind) if (kind == "bgen") "bgen" else "pgen"

vsSource <- function(kind, ...) {
  Corvane::dataSource(vsProvider(kind), Corvane::loadOptions(vsFiles[[kind]], ...), vsSamples, sourceName = "geno")
}

test_that("a region and a list of IDs give the columns of a whole load they name, in their order", {
  for (kind in names(vsFiles)) {
    whole <- Corvane::loadRows(vsSource(kind), 0:(vsVariants - 1))
    chr <- whole$checkpoint[, "CHR"]
    bp <- as.numeric(whole$checkpoint[, "BP"])
    id <- whole$checkpoint[, if (kind == "bgen") "RSID" else "SNP"]
    picks <- list(
      list(list(region = "01:1050-1120"), which(chr == "01" & bp >= 1050 & bp <= 1120)),
      list(list(region = "02:1,200-1,300"), which(chr == "02" & bp >= 1200 & bp <= 1300)),
      list(list(region = "01:1010-1010"), which(chr == "01" & bp == 1010)),
      list(list(region = "02:0-4294967295"), which(chr == "02")),
      list(list(variants = c("rs7", "rs3", "rs25", "rs1")), match(c("rs7", "rs3", "rs25", "rs1"), id)),
      list(list(variants = "rs30"), match("rs30", id)))
    for (threads in c(1, 3)) {
      old <- options(tarvex.threads = threads)
      for (p in picks) {
        info <- paste(kind, names(p[[1]]), p[[1]][[1]][1], threads)
        src <- do.call(vsSource, c(list(kind), p[[1]]))
        n <- length(p[[2]])
        got <- Corvane::loadRows(src, 0:(n - 1))
        expect_identical(Corvane::numVariants(src), n, info = info)
        expect_identical(got$values, whole$values[, p[[2]], drop = FALSE], info = info)
        expect_identical(got$checkpoint, whole$checkpoint[p[[2]], , drop = FALSE], info = info)
        # Rows past the selection do not exist; a jump back reads the selected row.
        expect_error(Corvane::loadRow(src, n), paste0("row ", n, " is past the last variant"), info = info)
        expect_identical(unname(Corvane::loadRow(src, 0)$values), unname(whole$values[, p[[2]][1]]), info = info)
      }
      options(old)
    }
  }
})

test_that("region and variants values that name no variant clearly are refused, as samples are", {
  tail_region <- ": give a chromosome and two positions, from <= to, such as \"1:10000-20000\""
  cases <- list(
    list(list(region = "01:1050"), "region \"01:1050\" is not of the form chr:from-to", tail_region),
    list(list(region = "01:1200-1100"), "region \"01:1200-1100\" is not of the form chr:from-to", tail_region),
    list(list(region = ":1-2"), "region \":1-2\" is not of the form chr:from-to", tail_region),
    list(list(region = "01:a-9"), "region \"01:a-9\" is not of the form chr:from-to", tail_region),
    list(list(region = "01:1-99999999999"), "region \"01:1-99999999999\" is not of the form chr:from-to", tail_region),
    list(list(region = 5), "region must be NULL or one text \"chr:from-to\", not double", ""),
    list(list(region = c("01:1-2", "02:1-2")), "region must be NULL or one text \"chr:from-to\", not 2 texts", ""),
    list(list(region = NA_character_), "region must be NULL or one text \"chr:from-to\", not NA", ""),
    list(list(variants = character()), "variants selects no variant: give NULL for every variant, or at least one ID",
         ""),
    list(list(variants = c("rs1", NA)), "variants entry 2 is NA: every entry must name a variant", ""),
    list(list(variants = c("rs1", "rs2", "rs1")),
         "variants lists variant ID \"rs1\" twice (entries 1 and 3): each variant loads once", ""),
    list(list(variants = 1:3), "variants must be NULL or variant IDs (text), not integer", ""),
    list(list(variants = factor("rs1")), "variants must be NULL or variant IDs (text), not a factor", ""),
    list(list(region = "01:1-2", variants = "rs1"),
         "region and variants are both given: choose variants by one of them", ""))
  for (kind in names(vsFiles)) {
    for (case in cases) {
      expect_error(do.call(vsSource, c(list(kind), case[[1]])),
                   paste0("geno: ", vsFiles[[kind]], ": ", case[[2]], case[[3]]), fixed = TRUE,
                   info = paste(kind, case[[2]]))
    }
  }
})

test_that("IDs a file does not hold, regions without variants and files without a variant list are refused", {
  list_of <- c(pgen = sub("pgen$", "pvar", vsFiles$pgen), bed = sub("bed$", "bim", vsFiles$bed),
               bgen = paste("the index", paste0(vsFiles$bgen, ".bgi")))
  for (kind in names(vsFiles)) {
    src <- vsSource(kind, variants = c("rs2", "nope", "rs9", "also"))
    expect_error(Corvane::loadRow(src, 0), paste0(
      "geno: ", vsFiles[[kind]], ": 2 of the 4 variant IDs in variants are not in ", list_of[[kind]],
      ": \"nope\", \"also\""), fixed = TRUE, info = kind)
    many <- vsSource(kind, variants = c("rs1", paste0("x", 1:7)))
    expect_error(Corvane::loadRow(many, 0), paste0(
      "7 of the 8 variant IDs in variants are not in ", list_of[[kind]],
      ": \"x1\", \"x2\", \"x3\", \"x4\", \"x5\", ..."), fixed = TRUE, info = kind)
  }
  for (kind in names(vsFiles)) {
    expect_error(Corvane::loadRow(vsSource(kind, region = "03:1-100000"), 0), paste0(
      "geno: ", vsFiles[[kind]], ": region 03:1-100000 holds no variant of ", list_of[[kind]],
      ": choose a range that holds one"), fixed = TRUE, info = kind)
  }
  for (kind in c("pgen", "bed")) {
    # Without the variant list beside the file.
    bare <- tempPath(if (kind == "bed") ".bed" else ".pgen")
    file.copy(vsFiles[[kind]], bare)
    beside <- sub("(pgen|bed)$", if (kind == "bed") "bim" else "pvar", bare)
    for (opts in list(list(region = "01:1-2000"), list(variants = "rs1"))) {
      src <- Corvane::dataSource("pgen", do.call(Corvane::loadOptions, c(list(bare), opts)), vsSamples,
                                 sourceName = "geno")
      expect_error(Corvane::loadRow(src, 0), paste0(
        "geno: ", bare, ": ", names(opts), " chooses variants, but no variant list lies beside the file (", beside,
        " does not exist), so they cannot be chosen"), fixed = TRUE, info = kind)
    }
  }
  # An ID the list holds twice is refused only when asked for.
  twice <- tempPath(".pgen")
  file.copy(vsFiles$pgen, twice)
  ids <- vsIds
  ids[c(4, 9)] <- "dup"
  writeLines(c("#CHROM\tPOS\tID\tREF\tALT", paste(vsChr, vsPos, ids, "A", "G", sep = "\t")),
             sub("pgen$", "pvar", twice))
  pick <- function(v) Corvane::dataSource("pgen", Corvane::loadOptions(twice, variants = v), vsSamples,
                                          sourceName = "geno")
  expect_identical(Corvane::numVariants({
    s <- pick(c("rs2", "rs3"))
    Corvane::loadRow(s, 0)
    s
  }), 2L)
  expect_error(Corvane::loadRow(pick(c("rs2", "dup")), 0), paste0(
    "geno: ", twice, ": ", sub("pgen$", "pvar", twice), " lists variant ID \"dup\" twice (variants 4 and 9), so it ",
    "cannot be chosen by ID: choose by region instead"), fixed = TRUE)
})

test_that("a vcf source refuses region and variants rather than load every record", {
  for (opts in list(list(region = "1:1-100"), list(variants = "rs1"))) {
    expect_error(Corvane::dataSource("vcf", do.call(Corvane::loadOptions, c(list("some.vcf.gz"), opts)), 5,
                                     sourceName = "geno"),
                 paste0("geno: some.vcf.gz: region and variants are not read from VCF or BCF files yet: choose the ",
                        "records first (bcftools view -r or -i)"), fixed = TRUE, info = names(opts))
  }
  expect_error(Corvane::dataSource("vcf", Corvane::loadOptions("some.vcf.gz", region = "1:9-1"), 5, sourceName = "geno"),
               "geno: some.vcf.gz: region \"1:9-1\" is not of the form chr:from-to", fixed = TRUE)
})
