# tarvex's own failures are the host's conditions (class corvaneError, under
# corvaneFileError, corvaneInputError or corvaneDataError), so that one
# tryCatch() catches a failure of either package by kind.
fail <- function(kind, ..., call = sys.call(-1L)) {
  stop(Corvane::corvaneCondition(paste0("genotypes: ", ...), kind, call))
}

# The result of one of the package's routines, which hand a failure back as
# their result (a string of class "corvaneFailure") rather than raising it.
called <- function(result, call = sys.call(-1L)) {
  if (inherits(result, "corvaneFailure")) {
    stop(Corvane::corvaneCondition(as.vector(result), attr(result, "kind", exact = TRUE), call))
  }
  result
}

# `expr`, with a host's failure raised again as a failure of `call`.
asCallOf <- function(call, expr) {
  tryCatch(expr, corvaneError = function(e) {
    e$call <- call
    stop(e)
  })
}
