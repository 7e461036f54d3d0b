# The project's command-line writers, built by the CMake build; CI points
# TARVEX_TOOLS at their directory. Without them the file tests fail: a test
# that cannot make its fixture has not checked anything.

tool <- function(name) {
  dir <- Sys.getenv("TARVEX_TOOLS")
  if (!nzchar(dir)) {
    stop("TARVEX_TOOLS is not set: point it at the C++ build that holds the project's writers ",
         "(for example TARVEX_TOOLS=$PWD/build/plain)", call. = FALSE)
  }
  path <- file.path(dir, name)
  if (!file.exists(path)) stop(name, " is not built: ", path, " does not exist", call. = FALSE)
  path
}

runWriter <- function(name, path, lines) {
  input <- tempfile(fileext = ".txt")
  on.exit(unlink(input))
  writeLines(lines, input)
  out <- suppressWarnings(system2(tool(name), shQuote(path), stdin = input, stdout = TRUE, stderr = TRUE))
  if (!is.null(attr(out, "status"))) stop(name, " failed: ", paste(out, collapse = "\n"))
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
