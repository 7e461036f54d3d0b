# The project's writers, compiled into tarvex as internal helpers, so that
# the tests make their files from the installed package alone.
runWriter <- function(name, path, lines) {
  write <- switch(name, "tarvex-pgen-write" = tarvex:::writePgenText, "tarvex-bgen-write" = tarvex:::writeBgenText,
                  "tarvex-bgi-exec" = tarvex:::execBgiText, stop("no writer ", name))
  tryCatch(write(path, lines), error = function(e) stop(name, " failed: ", conditionMessage(e), call. = FALSE))
  invisible(path)
}

# A variant line for the PGEN writer: genotypes as a string of 0/1/2/. (copies
# of the alternate allele), dosages as integers in 1/16384 units or NA.
pgenVariant <- function(genos, kind = "auto", dosage = "none", dosages = NULL) {
  d <- if (is.null(dosages)) "" else paste(ifelse(is.na(dosages), ".", dosages), collapse = " ")
  paste("variant", kind, dosage, genos, d)
}

# A variant of several alleles for the PGEN writer (files with allele counts):
# calls are "x/y" or "./." per sample; aux gives the forms of the two patch
# tracks ("b" bitarray, "d" deltalist).
pgenMulti <- function(alleles, calls, aux = "bb", kind = "auto", dosage = "none", dosages = NULL) {
  d <- if (is.null(dosages)) "" else paste(ifelse(is.na(dosages), ".", dosages), collapse = " ")
  paste("multi", alleles, kind, aux, dosage, paste(calls, collapse = ","), d)
}

# Copies of allele 1 in calls "x/y"; NA for a missing call.
alleleOneCopies <- function(calls) {
  vapply(strsplit(calls, "/"), function(xy) if (xy[1] == ".") NA_real_ else sum(xy == "1"), 0)
}

writePgen <- function(path, mode, samples, variants, layout = NULL, header = character()) {
  runWriter("tarvex-pgen-write", path,
            c(paste("mode", mode), if (!is.null(layout)) paste("layout", layout),
              paste("samples", samples), header, variants))
}

# Expected numeric values of a genotype string.
codes <- function(genos) {
  ch <- strsplit(genos, "")[[1]]
  ifelse(ch == ".", NA_real_, suppressWarnings(as.numeric(ch)))
}

tempPath <- function(ext) tempfile(pattern = "tarvex-", fileext = ext)

# A variant line for the BGEN writer; probs is a list of c(pAA, pAB, pBB) or
# NULL (a missing sample).
bgenVariant <- function(snp, rsid, chr, pos, a1, a2, probs, options = character()) {
  p <- vapply(probs, function(x) if (is.null(x)) "." else paste(format(x, digits = 17), collapse = " "), "")
  paste(c("variant", snp, rsid, chr, pos, a1, a2, options, ":", p), collapse = " ")
}

writeBgen <- function(path, layout, samples, variants, compression = "none", bits = NULL,
                      header = character()) {
  runWriter("tarvex-bgen-write", path,
            c(paste("layout", layout), paste("compression", compression),
              if (!is.null(bits)) paste("bits", bits), paste("samples", samples), header, variants))
}
