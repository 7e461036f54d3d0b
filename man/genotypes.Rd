\name{genotypes}
\alias{genotypes}
\alias{variants}
\alias{variants.tarvex_genotypes}
\alias{dim.tarvex_genotypes}
\alias{dimnames.tarvex_genotypes}
\alias{print.tarvex_genotypes}
\alias{[.tarvex_genotypes}
\title{A genotype file as a samples-by-variants matrix}
\description{
  \code{genotypes} opens a PGEN, PLINK 1 \code{.bed} or BGEN file through its
  provider and the host, as an object that indexes like a matrix with one
  row per sample and one column per variant. \code{variants} gives the
  identity of every variant, read from the \code{.pvar}, \code{.bim} or
  \code{.bgi} without decoding genotypes.
}
\usage{
genotypes(path, samples = NULL, values = c("dosage", "hardcall"))
variants(x, ...)
\method{variants}{tarvex_genotypes}(x, ...)
\method{dim}{tarvex_genotypes}(x)
\method{dimnames}{tarvex_genotypes}(x)
\method{print}{tarvex_genotypes}(x, ...)
\method{[}{tarvex_genotypes}(x, i, j, ..., drop = TRUE)
}
\arguments{
  \item{path}{the genotype file: a \code{.pgen}, \code{.bed} or \code{.bgen}
    (the provider is chosen by the extension), or a prefix to which exactly
    one of these extensions adds an existing file.}
  \item{samples}{\code{NULL} for every sample of the file in file order,
    whole numbers (1-based indices into the file's samples) or sample IDs
    (matched against IID: the \code{.psam}'s IID column, the \code{.fam}'s
    second column, the BGEN file's sample identifiers). The rows follow the
    order given.}
  \item{values}{\code{"dosage"}: dosages of the counted allele (PGEN dosages
    where the file stores them, hard calls elsewhere; BGEN expected dosages).
    \code{"hardcall"}: hard calls, 0, 1 or 2 copies of the counted allele
    (PGEN and \code{.bed} only).}
  \item{x}{an object made by \code{genotypes}.}
  \item{i, j}{samples and variants: positive or negative indices, names
    (sample IDs, variant IDs) or logical vectors, as for a matrix.}
  \item{drop}{as for a matrix: whether a result of one row or one column
    becomes a vector.}
  \item{...}{ignored.}
}
\details{
  Opening checks everything it can: that the file, the files beside it and
  (for BGEN) the \code{.bgi} index exist, that every sample ID given is in
  the file's sample list, and that the provider can open the file (it loads
  the first variant to make sure). Each failure is a condition of class
  \code{corvaneError}, under \code{corvaneFileError} (a file is missing,
  unreadable or damaged), \code{corvaneInputError} (an argument is wrong) or
  \code{corvaneDataError} (a file's contents do not agree), so that callers
  can catch them by kind.

  \code{x[i, j]} reads the variants \code{j} with one
  \code{\link[Corvane]{loadRows}} call for all selected samples, then keeps
  the rows \code{i}: it costs what that call costs. Missing calls are
  \code{NA}.
}
\value{
  \code{genotypes} returns an object of class \code{tarvex_genotypes}.
  \code{dim} gives samples and variants; \code{dimnames} the sample IDs
  (\code{NULL} for a BGEN file without sample identifiers) and the variant
  IDs (the \code{.pvar}'s ID, the \code{.bim}'s second column, the BGEN
  rsid). \code{x[i, j]} returns a numeric matrix with these names, or a
  vector when \code{drop} drops a dimension. \code{variants} returns a data
  frame with columns \code{variant_id}, \code{chromosome}, \code{position}
  (integer), \code{effect_allele} (the counted allele) and
  \code{other_allele}, one row per column of \code{x}.
}
\seealso{\code{\link{tarvex-package}} for which allele each kind counts.}
\examples{
pgen <- system.file("extdata", "example.pgen", package = "tarvex")
g <- genotypes(pgen)
g
dim(g)
g[1:4, 1:3]
g["s05", ]                       # one sample: a named vector
g[, "rs1005", drop = FALSE]      # an imputed variant, as a one-column matrix

# Two samples by ID, in the order given; hard calls of a PLINK 1 .bed
bed <- system.file("extdata", "example.bed", package = "tarvex")
genotypes(bed, samples = c("s12", "s03"), values = "hardcall")[, 1:4]

# The same cohort from BGEN: expected dosages, rows of the .bgi
bgen <- system.file("extdata", "example.bgen", package = "tarvex")
b <- genotypes(bgen)
variants(b)[1:3, ]
all.equal(b[, ], g[, ], tolerance = 1e-4)

# Failures are conditions by kind
tryCatch(genotypes(pgen, samples = "nobody"), corvaneInputError = conditionMessage)
}
