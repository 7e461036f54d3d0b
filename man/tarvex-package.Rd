\name{tarvex-package}
\alias{tarvex-package}
\alias{tarvex}
\docType{package}
\title{PGEN, PLINK 1, BGEN and VCF genotype providers for Corvane}
\description{
  tarvex adds three genotype data providers to the structural equation
  modelling host \pkg{Corvane}, for fitting one model per genetic variant
  across a genome: for each variant the host asks a provider to load the
  variant's per-sample values into one column of the model's data.

  \describe{
    \item{\code{"pgen"}}{reads PGEN files (multiallelic variants included)
      and variant-major PLINK 1 \code{.bed} files. A numeric column receives
      dosages of the counted allele; an ordinal column receives hard calls as
      levels 1, 2, 3 (0, 1, 2 copies). Checkpoints: \code{MAF}, and
      \code{SNP}, \code{CHR}, \code{BP}, \code{A1}, \code{A2} when a
      \code{.pvar} or \code{.bim} lies beside the file.}
    \item{\code{"bgen"}}{reads BGEN files (layouts 1 and 2; uncompressed,
      zlib or zstd) through their \code{.bgi} SQLite index, as expected
      dosages. Checkpoints: \code{SNP}, \code{RSID}, \code{CHR}, \code{BP},
      \code{A1}, \code{A2}, \code{MAF}.}
    \item{\code{"vcf"}}{reads VCF (plain or bgzipped) and BCF files through
      htslib, using a \code{.csi} or \code{.tbi} index beside the file when
      there is one. A numeric column receives dosages of the first ALT allele
      from \code{DS}, \code{GP} or \code{GT}; an ordinal column receives hard
      calls from \code{GT}. Checkpoints: \code{SNP}, \code{CHR}, \code{BP},
      \code{A1} (the first ALT), \code{A2} (REF), \code{MAF}, \code{INFO}.}
  }

  \code{\link{genotypes}} opens any of these files as a samples-by-variants
  matrix, named by the files' sample and variant lists.
}
\section{Which allele is counted}{
  \tabular{lll}{
    file \tab values count \tab \code{effect_allele} in \code{\link{variants}} \cr
    PGEN \tab copies of the first alternate allele \tab the \code{.pvar}'s first ALT (\code{.bim} column 5) \cr
    \code{.bed} \tab copies of the \code{.bed}'s first allele \tab \code{.bim} column 5 (A1) \cr
    BGEN \tab expected copies of the variant's first allele, 2 p(AA) + p(AB) \tab \code{allele1} of the \code{.bgi} \cr
    VCF/BCF \tab copies of the first ALT allele \tab the record's first ALT
  }
  The providers' checkpoints label the counted allele \code{A1} for PGEN,
  \code{.bed} and VCF/BCF, and \code{A2} for BGEN.
}
\section{Files read beside the genotype file}{
  PGEN: the \code{.psam} (or a \code{.fam}) for sample IDs, the \code{.pvar}
  (or a \code{.bim}) for the variants. \code{.bed}: the \code{.fam} and the
  \code{.bim}. BGEN: the sample identifier block of the file itself and the
  \code{.bgi} index, \code{<file>.bgen.bgi}. VCF/BCF: the header's sample
  IDs and the records themselves (ID, CHROM, POS, REF, ALT). Sample IDs are matched against
  IID: the \code{.psam}'s IID column or the \code{.fam}'s second column.
}
\section{Row order}{
  PGEN and \code{.bed} variants come in file order. BGEN variants come in the
  order of the \code{.bgi} index sorted by chromosome, position, rsid and
  alleles (as text), which is not always the order of the file. VCF/BCF
  records come in file order.
}
\seealso{
  \code{\link{genotypes}}, \code{\link[Corvane]{dataSource}},
  \code{vignette("getting-started", package = "tarvex")}
}
\examples{
g <- genotypes(system.file("extdata", "example.pgen", package = "tarvex"))
g
head(variants(g), 3)
g[1:3, c("rs1001", "rs1005")]
}
\keyword{package}
