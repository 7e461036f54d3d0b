\name{corvaneCondition}
\alias{corvaneCondition}
\alias{corvaneError}
\alias{corvaneFileError}
\alias{corvaneInputError}
\alias{corvaneDataError}
\title{The host's error conditions}
\description{
  Every failure that the host or a provider reports is an R error condition
  of class \code{corvaneError}; one whose kind is known also has the class
  \code{corvaneFileError} (a file is missing, unreadable, of another kind or
  damaged), \code{corvaneInputError} (a setting, option, sample or row given
  by the caller is wrong) or \code{corvaneDataError} (a file's contents are
  inconsistent), so that callers can catch failures by kind with
  \code{tryCatch}. \code{corvaneCondition} makes such a condition, for
  packages that build on the host.
}
\usage{
corvaneCondition(message, kind = NULL, call = NULL)
}
\arguments{
  \item{message}{the whole message.}
  \item{kind}{\code{NULL}, \code{"file"}, \code{"input"} or \code{"data"}.}
  \item{call}{the call to report, or \code{NULL}.}
}
\value{A condition object, to raise with \code{stop}.}
\examples{
cond <- corvaneCondition("geno: rowCount must be one whole number", "input")
class(cond)
tryCatch(stop(cond), corvaneInputError = function(e) conditionMessage(e))
}
