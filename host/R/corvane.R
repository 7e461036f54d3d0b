
setClass("LoadOptions", representation(path = "ANY", byrow = "ANY", samples = "ANY", field = "ANY", region = "ANY",
                                       variants = "ANY"))

registrations <- function() {
  r <- .Call(corvane_registrations)
  data.frame(kind = r[[1]], version = r[[2]], baseSize = r[[3]], stringsAsFactors = FALSE)
}

# samples: NULL (every sample of the file, in file order), whole numbers
# (1-based indices into the file's samples) or sample IDs; the providers
# read and check it. field: NULL, or the FORMAT field a "vcf" source loads.
# region: NULL or "chr:from-to"; variants: NULL or variant IDs.
loadOptions <- function(path, byrow = TRUE, samples = NULL, field = NULL, region = NULL, variants = NULL) {
  new("LoadOptions", path = path, byrow = byrow, samples = samples, field = field, region = region, variants = variants)
}

# The condition raised for `message`: class corvaneError, under the class of
# its kind ("file", "input" or "data": corvaneFileError, corvaneInputError,
# corvaneDataError) when it has one, so that callers can catch failures by kind.
corvaneCondition <- function(message, kind = NULL, call = NULL) {
  stopifnot(is.null(kind) || (is.character(kind) && length(kind) == 1L && kind %in% c("file", "input", "data")))
  classes <- c(if (!is.null(kind)) paste0("corvane", toupper(substring(kind, 1, 1)), substring(kind, 2), "Error"),
               "corvaneError")
  errorCondition(message, class = classes, call = call)
}

# Raised from C, for a failure found before any C++ work began (a closed
# source): the error of the R function that made the .Call.
raiseInputError <- function(message) {
  calls <- sys.calls()
  n <- length(calls) - 1L  # the caller; past checked(), which wraps some .Calls
  if (n > 1L && identical(calls[[n]][[1]], quote(checked))) n <- n - 1L
  stop(corvaneCondition(message, "input", if (n >= 1L) calls[[n]]))
}

# The C routines hand a failure back as their result instead of raising it, so
# that no R error unwinds C++ frames; it becomes an R error here, with its
# whole message (R cuts messages raised from C code at options("warning.length")).
checked <- function(result) {
  if (inherits(result, "corvaneFailure")) {
    call <- sys.call(-1L)
    raised(result, call)
  }
  result
}

# loadRow and loadRows run once per variant or chunk of a scan, so they test
# their result cheaply (a load gives a list, a failure a string) and raise a
# failure as checked() does, with the wrapper's own call.
raised <- function(failure, call) {
  stop(corvaneCondition(as.vector(failure), attr(failure, "kind", exact = TRUE), call))
}

# rowCount and columns: whole numbers from 0; sourceName and dataLabel: one
# non-empty string each. The C side checks them all.
dataSource <- function(kind, options, rowCount, type = "numeric", levels = c("0", "1", "2"),
                       checkpoint = TRUE, columns = 1L, sourceName = "genotypes",
                       dataLabel = "model data", hostCheckpoints = character()) {
  stopifnot(is.character(kind), length(kind) == 1, is.character(levels),
            is.character(hostCheckpoints))
  if (!is.character(type) || length(type) != 1L || !(type %in% c("numeric", "ordinal"))) {
    given <- if (is.character(type) && length(type) == 1L) dQuote(type, FALSE) else
      paste0("a ", class(type)[1], " of length ", length(type))
    who <- if (is.character(sourceName) && length(sourceName) == 1L && !is.na(sourceName) && nzchar(sourceName))
      sourceName else "dataSource"
    stop(corvaneCondition(paste0(who, ': type must be "numeric" (dosages) or "ordinal" (hard calls), not ', given),
                          "input", sys.call()))
  }
  ptr <- checked(.Call(corvane_data_source, kind, options, rowCount,
                       type == "numeric", levels, isTRUE(checkpoint), columns,
                       sourceName, dataLabel, hostCheckpoints))
  structure(ptr, class = "CorvaneSource")
}

closeSource <- function(src) invisible(.Call(corvane_close_source, src))


loadRow <- function(src, row) {
  if (length(row) != 1L) stop("length(row) == 1 is not TRUE")
  result <- .Call(corvane_load_rows, src, row, FALSE, FALSE, NULL, NULL)
  if (is.list(result)) result else raised(result, sys.call())
}

# rows: whole numbers from 0 (integer or double; no NA). A pending interrupt
# (Ctrl-C) stops the loop between rows with an error, the source still usable.
# rowNames and variantNames, when given, name the values' rows and (by the
# rows loaded) their columns, set before the result returns so that naming
# copies nothing.
loadRows <- function(src, rows, rowNames = NULL, variantNames = NULL) {
  result <- .Call(corvane_load_rows, src, rows, TRUE, FALSE, rowNames, variantNames)
  if (is.list(result)) result else raised(result, sys.call())
}

# Internal: hands any int to the provider as the row, unchecked (a negative
# one, NA as INT_MIN), as a host may; for tests of the provider contract.
loadRowAnyInt <- function(src, row) {
  stopifnot(length(row) == 1)
  checked(.Call(corvane_load_rows, src, as.integer(row), FALSE, TRUE, NULL, NULL))
}

numVariants <- function(src) checked(.Call(corvane_num_variants, src))

openCount <- function(src) .Call(corvane_open_count, src)

checkpointNames <- function(src) .Call(corvane_checkpoint_names, src)

checkpointStrings <- function(src) checked(.Call(corvane_checkpoint_strings, src))

registerForTest <- function(version, baseSize = NA_integer_) {
  invisible(.Call(corvane_register_for_test, as.double(version), as.integer(baseSize)))
}

print.CorvaneSource <- function(x, ...) {
  s <- .Call(corvane_source_summary, x)
  if (is.null(s)) {
    cat("<CorvaneSource> (closed)\n")
  } else {
    cat(sprintf("<CorvaneSource> %s: %s, %d rows\n", s[[1]], s[[2]], s[[3]]))
  }
  invisible(x)
}

# Internal: the base fields a host may read back (paths, nextRow, openCount).
providerFields <- function(src) .Call(corvane_provider_fields, src)

# Internal: append empty buffer sets, which destroying the provider must skip.
addNullBuffers <- function(src, count = 1L) invisible(.Call(corvane_add_null_buffers, src, as.integer(count)))
