# Which provider reads a genotype file, by the end of its name: one row per
# extension, longest first where one ends another (".vcf.gz" before ".gz").
# The counted allele is what print() says each kind's values count.
fileKinds <- data.frame(
  extension = c(".pgen", ".bed", ".bgen", ".vcf.gz", ".vcf", ".bcf"),
  kind = c("pgen", "pgen", "bgen", "vcf", "vcf", "vcf"),
  counted = c("the first ALT allele of the .pvar", "A1, the .bim's fifth column",
              "each variant's first allele, allele1 of the .bgi",
              rep("each record's first ALT allele", 3)),
  stringsAsFactors = FALSE)

# The row of fileKinds that `path` ends with, or NULL.
fileKindOf <- function(path) {
  hit <- which(endsWith(tolower(path), fileKinds$extension))
  if (length(hit)) fileKinds[hit[which.max(nchar(fileKinds$extension[hit]))], ] else NULL
}

# The genotype file that `path` names, with its provider's row of fileKinds.
# A path without a genotype extension is a prefix (as PLINK takes them): the
# one genotype file that adds an extension to it.
genotypeFile <- function(path) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    fail("input", "path must be one file name", call = sys.call(-1L))
  }
  kind <- fileKindOf(path)
  if (is.null(kind)) {
    found <- paste0(path, fileKinds$extension)
    found <- found[file.exists(found)]
    if (length(found) != 1L) {
      beside <- list.files(dirname(path), pattern = paste0("^", gsub("([][{}()+*^$|\\\\?.])", "\\\\\\1",
                                                                     basename(path)), "[.]"))
      fail("file", path, if (length(found)) " names several genotype files" else
             paste0(" is not a genotype file (", paste(fileKinds$extension, collapse = ", "), ")"),
           if (length(beside)) paste0("; found beside it: ", paste(beside, collapse = ", ")) else "",
           if (length(found)) ": give the whole file name" else "", call = sys.call(-1L))
    }
    path <- found
    kind <- fileKindOf(path)
  }
  if (!file.exists(path)) fail("file", path, " does not exist", call = sys.call(-1L))
  if (dir.exists(path)) fail("file", path, " is a directory, not a genotype file", call = sys.call(-1L))
  list(path = path, kind = kind$kind, counted = kind$counted)
}
