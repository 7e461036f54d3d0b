\name{registrations}
\alias{registrations}
\alias{loadOptions}
\alias{LoadOptions-class}
\title{Registered providers and their options}
\description{
  \code{registrations} lists the provider prototypes registered through the
  C-callable \code{AddLoadDataProvider}, in registration order.
  \code{loadOptions} makes the S4 options object that providers read.
}
\usage{
registrations()
loadOptions(path, byrow = TRUE, samples = NULL, field = NULL, region = NULL,
            variants = NULL)
}
\arguments{
  \item{path}{the genotype file's path (slot \code{path}).}
  \item{byrow}{slot \code{byrow}; BGEN data must be read by row.}
  \item{samples}{slot \code{samples}: \code{NULL} for every sample of the
    file in file order, whole numbers for 1-based indices into the file's
    samples, or a character vector of sample IDs matched against the file's
    own sample list. Row i of the model data holds selected sample i.}
  \item{field}{slot \code{field}: \code{NULL}, or the FORMAT field
    (\code{"DS"}, \code{"GP"} or \code{"GT"}) that a VCF provider loads
    from every record.}
  \item{region}{slot \code{region}: \code{NULL} for every variant, or one
    text \code{"chr:from-to"} (both ends included) for the variants of that
    range, in the provider's usual row order.}
  \item{variants}{slot \code{variants}: \code{NULL}, or variant IDs; row 0
    is then the first listed variant.}
}
\value{
  \code{registrations} returns a data frame with columns \code{kind},
  \code{version} and \code{baseSize}. \code{loadOptions} returns an object of
  class \code{LoadOptions} whose slots accept any R value.
}
