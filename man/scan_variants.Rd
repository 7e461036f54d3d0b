\name{scan_variants}
\alias{scan_variants}
\title{Genome-wide association scan: one linear or logistic model per variant}
\description{
Fits \code{y ~ 1 + covariates + g} for every variant \code{g} of one or more
genotype files (PGEN, PLINK 1 \code{.bed} or BGEN), over the samples that
have a phenotype, every covariate and a value for that variant, and returns
summary statistics with the GWAS Catalog's column names.
}
\usage{
scan_variants(geno, pheno, covar = NULL, pheno_name = NULL, covar_name = NULL,
              model = c("auto", "linear", "logistic"), shard = NULL,
              progress = FALSE, quiet = FALSE, sem = NULL,
              sem_missing = c("listwise", "fiml"), sem_results = NULL,
              parts = NULL)
}
\arguments{
\item{geno}{paths of genotype files, scanned in turn into one result (for
  example one file per chromosome). The name picks the provider:
  \file{.pgen} and \file{.bed} are read by "pgen", \file{.bgen} by "bgen"
  (through its \file{.bgi}). A \file{.pgen} needs a \file{.psam} or
  \file{.fam} beside it, a \file{.bed} a \file{.fam}, and a BGEN file sample
  identifiers in its header: samples are matched by IID.}
\item{pheno}{the phenotype file: whitespace-separated, with a header line
  \code{FID IID ...}, \code{#FID IID ...} or \code{IID ...}, then one line
  per sample. \code{NA} and \code{-9} are missing values.}
\item{covar}{optional covariate file of the same form. \code{NA} is missing.
  A column holding any text other than numbers becomes indicator columns
  \code{name=level}, one for each level but the first in sorted order.}
\item{pheno_name}{the phenotype's column (default: the first after the IDs).}
\item{covar_name}{the covariate columns to use (default: all).}
\item{model}{\code{"linear"} or \code{"logistic"}; \code{"auto"} (the
  default) takes logistic when the phenotype holds only 0 and 1, or only 1
  and 2 (PLINK's controls and cases, counted as 0 and 1), and linear
  otherwise. The choice is printed.}
\item{shard}{\code{NULL} for every variant, or \code{c(i, n)}: shard i
  (from 0) of n, the rows \eqn{\lfloor iN/n \rfloor} to
  \eqn{\lfloor (i+1)N/n \rfloor - 1} of the N variants of all files in turn.}
\item{parts}{\code{NULL}, or the parts of the files to scan instead of
  every row (not with \code{shard} or \code{sem}): a data frame with one
  row per part and columns \code{file} (one of \code{geno}), \code{region}
  (\code{"chr:from-to"}, opened as the providers' \code{region} option, or
  \code{NA} for a range of rows), \code{first} (the part's first row in the
  whole file, from 0) and \code{count} (its rows). A part with a region must
  select exactly the rows \code{first} to \code{first + count - 1}: its
  results carry those rows, and a region that holds another number of
  variants is refused. The scan's shards (\file{tools/scan.sh --shard}) are
  such parts, so a BGEN part's opening is one keyed query of its index.}
\item{progress}{\code{TRUE} draws a progress bar on a terminal, and writes
  one line each 10\% elsewhere (a log).}
\item{quiet}{\code{TRUE} prints nothing; otherwise the model and, for each
  file, the samples in the genotype file, in the phenotype file (and with a
  value), with every covariate, and used, as messages.}
\item{sem}{\code{NULL} for the regression, or a structural equation model
  fitted once per variant with lavaan instead: its text in lavaan's syntax,
  or the path of a file holding it. The variant's column is called
  \code{snp}; every other observed variable is a column of the phenotype or
  covariate file (text covariates as indicator columns
  \code{name_level}). \code{pheno_name}, \code{covar_name} and
  \code{model} are not used. See Details.}
\item{sem_missing}{with \code{sem}: \code{"listwise"} fits each variant
  over the samples with a call and every variable of the model;
  \code{"fiml"} keeps samples with missing phenotype or covariate values and
  fits with lavaan's full-information ML (slower; samples without a call
  are still left out).}
\item{sem_results}{with \code{sem}: a path for the results file, which
  grows chunk by chunk with a checkpoint beside it; a call interrupted and
  made again continues from its last finished chunk. \code{NULL} uses a
  temporary file.}
}
\details{
Samples are matched by IID (the FID is not used) and given to the provider
through its \code{samples} option, in the genotype file's order. Samples
without a genotype, a phenotype or every covariate are left out.

Refused, with an error naming the file and the fault: a file without a
header line of the forms above, a line of another length than its header, a
repeated IID, a named column that is absent, a phenotype that is not numeric
(or not binary for \code{model = "logistic"}), genotype and phenotype files
without a sample in common, a covariate that is constant over the samples
used, covariates of which one is a combination of the others, and fewer
samples left than the covariates + 2.

Each variant is fitted over the samples that have a value for it, exactly as
\code{lm} and \code{glm} drop \code{NA}. Linear: least squares, t test on
\code{n - covariates - 2} degrees of freedom; the covariates are projected
out once, and each variant's missing calls are corrected for exactly.
Logistic: maximum likelihood by Newton-Raphson from the null model, Wald z
test. A variant without an estimate keeps its row, with \code{NA} and a
\code{reason}: too few samples with a value, a genotype constant beside the
covariates, covariates collinear over its samples, no convergence (25
iterations) or separation (fitted probabilities of 0 or 1).

With \code{sem}, each variant is fitted by lavaan (ML, \code{fixed.x =
TRUE}) over the samples with a call, starting from the previous variant's
estimates, with CFI's baseline model in closed form. A shard holds whole
chunks of up to 100 variants, so that shards and resumed runs give the same
numbers as one run; its rows are therefore not exactly the regression's
rows of the same shard.
}
\value{
A data.frame, one row per variant in file order:
\code{chromosome}, \code{base_pair_location}, \code{effect_allele} (the
allele the values count: \code{A1} of a \code{.pvar}/\code{.bim}, the first
allele of a BGEN variant, its \code{A2} checkpoint), \code{other_allele},
\code{effect_allele_frequency} (over the samples with a value),
\code{beta}, \code{standard_error}, \code{p_value},
\code{neg_log_10_p_value} (kept where \code{p_value} is below the smallest
double and reads 0), \code{variant_id}, \code{n} (samples with a value),
\code{file} (the genotype file's name), \code{row} (the variant's row in it,
from 0) and \code{reason} (\code{NA}, or why \code{beta} is \code{NA}).
Attributes \code{model}, \code{samples} (used, per file) and \code{timing}
(seconds in all, in loading, and openings).

With \code{sem}: \code{chromosome}, \code{base_pair_location},
\code{effect_allele}, \code{other_allele}, \code{effect_allele_frequency}
(over the samples fitted), \code{variant_id}, \code{file}, \code{row},
then for every free parameter involving \code{snp} its estimate, standard
error, z and p (columns such as \code{F~snp_est}, \code{F~snp_se},
\code{F~snp_z}, \code{F~snp_p}), \code{chisq}, \code{df}, \code{cfi},
\code{rmsea}, \code{n}, \code{converged} and \code{reason} (\code{NA}, why
the fit failed, or the warnings of a fit that converged). Attribute
\code{timing}: seconds loading and fitting, and fits, of this call.
}
\examples{
\dontrun{
r <- scan_variants(c("chr1.pgen", "chr2.pgen"), "pheno.txt", covar = "covar.txt",
                   pheno_name = "height", covar_name = c("sex", "age", "PC1"))
head(r[order(r$p_value), ])
s <- scan_variants("chr1.pgen", "pheno.txt", covar = "covar.txt",
                   sem = "F =~ y1 + y2 + y3\nF ~ snp + sex_M + age",
                   sem_results = "chr1-sem.tsv")
head(s[order(-abs(s[["F~snp_z"]])), ])
}
}
