\name{dataSource}
\alias{dataSource}
\alias{closeSource}
\alias{loadRow}
\alias{loadRows}
\alias{numVariants}
\alias{openCount}
\alias{checkpointNames}
\alias{print.CorvaneSource}
\title{Drive a registered genotype data provider}
\description{
  \code{dataSource} clones the registered prototype of a provider kind, passes
  it the user's options, and prepares one data column of \code{rowCount}
  samples with its value buffer and checkpoint strings. \code{loadRow} and
  \code{loadRows} ask the provider to load variants into that column and
  return what it published.
}
\usage{
dataSource(kind, options, rowCount, type = "numeric", levels = c("0", "1", "2"),
           checkpoint = TRUE, columns = 1L, sourceName = "genotypes",
           dataLabel = "model data", hostCheckpoints = character())
closeSource(src)
loadRow(src, row)
loadRows(src, rows, rowNames = NULL, variantNames = NULL)
numVariants(src)
openCount(src)
checkpointNames(src)
\method{print}{CorvaneSource}(x, ...)
}
\arguments{
  \item{kind}{provider kind, as reported by \code{\link{registrations}}.}
  \item{options}{the user's S4 options object, for example from \code{\link{loadOptions}}.}
  \item{rowCount}{number of samples (rows of the model data): one whole
    number from 0 to 2147483647.}
  \item{type}{\code{"numeric"} for a column of doubles (type code 4, dosages)
    or \code{"ordinal"} for a column of integer levels (hard calls); anything
    else is refused.}
  \item{levels}{level labels of an ordinal column.}
  \item{checkpoint}{whether the provider writes its checkpoint values.}
  \item{columns}{number of data columns handed to the provider (a whole number from 0).}
  \item{sourceName}{the data source's name, one non-empty string; provider
    messages begin with it.}
  \item{dataLabel}{the name of the model data, one non-empty string.}
  \item{hostCheckpoints}{checkpoint column names the host already has before
    the provider appends its own; their values are \code{"host"}.}
  \item{src}{a \code{CorvaneSource}.}
  \item{row}{a variant, counted from 0.}
  \item{rows}{variants, counted from 0: whole numbers (integer or double),
    none \code{NA} or negative.}
  \item{rowNames}{\code{NULL} or \code{rowCount} strings that name the rows
    of the values, in place of the provider's sample IDs.}
  \item{variantNames}{\code{NULL} or one string per variant row: the
    values' columns are named by those of the rows loaded, in place of the
    \code{SNP} checkpoint. Both are set as the result is made, so naming
    copies nothing.}
  \item{x}{a \code{CorvaneSource}.}
  \item{...}{ignored.}
}
\value{
  \code{dataSource} returns a \code{CorvaneSource}; the provider is destroyed
  when it is garbage collected or by \code{closeSource}.
  \code{loadRow} returns \code{list(values, checkpoint)}: a vector of
  \code{rowCount} values and a named character vector of all checkpoint
  strings (\code{NULL} when \code{checkpoint = FALSE}). \code{loadRows}
  returns a \code{rowCount} by \code{length(rows)} matrix of values and a
  character matrix with one row per loaded variant. The values' rows are
  named by the sample IDs when the provider has a sample list, and their
  columns by the \code{SNP} checkpoint when the provider writes one (and
  \code{checkpoint = TRUE}).
  \code{numVariants} and \code{openCount} return integers,
  \code{checkpointNames} a character vector.
  A provider's error becomes an R error with the provider's whole message,
  raised once the provider's call has returned: a condition of class
  \code{corvaneError}, under \code{corvaneFileError},
  \code{corvaneInputError} or \code{corvaneDataError} when the failure has
  that kind (see \code{\link{corvaneCondition}}).
  \code{print} shows the source's kind, path and rows.
  \code{loadRows} checks for a user interrupt (Ctrl-C) before each row; one
  ends it with the error \dQuote{interrupted}, and the source stays usable.
}
\examples{
path <- tempfile(fileext = ".pgen")
src <- try(dataSource("pgen", loadOptions(path), rowCount = 10), silent = TRUE)
if (!inherits(src, "try-error")) print(src)
registrations()
}
