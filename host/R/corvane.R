
setClass("LoadOptions", representation(path = "ANY", byrow = "ANY", samples = "ANY", field = "ANY"))

registrations <- function() {
  r <- .Call(corvane_registrations)
  data.frame(kind = r[[1]], version = r[[2]], baseSize = r[[3]], stringsAsFactors = FALSE)
}

# samples: NULL (every sample of the file, in file order), whole numbers
# (1-based indices into the file's samples) or sample IDs; the providers
# read and check it. field: NULL, or the FORMAT field a "vcf" source loads.
loadOptions <- function(path, byrow = TRUE, samples = NULL, field = NULL) {
  new("LoadOptions", path = path, byrow = byrow, samples = samples, field = field)
}

# The C routines hand a failure back as their result instead of raising it, so
# that no R error unwinds C++ frames; it becomes an R error here, with its
# whole message (R cuts messages raised from C code at options("warning.length")).
checked <- function(result) {
  if (inherits(result, "corvaneFailure")) {
    stop(errorCondition(unclass(result), class = "corvaneError", call = sys.call(-1L)))
  }
  result
}

# rowCount and columns: whole numbers from 0; sourceName and dataLabel: one
# non-empty string each. The C side checks them all.
dataSource <- function(kind, options, rowCount, type = "numeric", levels = c("0", "1", "2"),
                       checkpoint = TRUE, columns = 1L, sourceName = "genotypes",
                       dataLabel = "model data", hostCheckpoints = character()) {
  stopifnot(is.character(kind), length(kind) == 1, is.character(levels),
            is.character(hostCheckpoints))
  ptr <- checked(.Call(corvane_data_source, kind, options, rowCount,
                       identical(type, "numeric"), levels, isTRUE(checkpoint), columns,
                       sourceName, dataLabel, hostCheckpoints))
  structure(ptr, class = "CorvaneSource")
}

closeSource <- function(src) invisible(.Call(corvane_close_source, src))

# loadRow and loadRows run once per variant or chunk of a scan, so they test
# their result cheaply (a load gives a list, a failure a string) and raise a
# failure as checked() does, with the wrapper's own call.
raised <- function(failure, call) {
  stop(errorCondition(unclass(failure), class = "corvaneError", call = call))
}

loadRow <- function(src, row) {
  if (length(row) != 1L) stop("length(row) == 1 is not TRUE")
  result <- .Call(corvane_load_rows, src, row, FALSE, FALSE)
  if (is.list(result)) result else raised(result, sys.call())
}

# rows: whole numbers from 0 (integer or double; no NA). A pending interrupt
# (Ctrl-C) stops the loop between rows with an error, the source still usable.
loadRows <- function(src, rows) {
  result <- .Call(corvane_load_rows, src, rows, TRUE, FALSE)
  if (is.list(result)) result else raised(result, sys.call())
}

# Internal: hands any int to the provider as the row, unchecked (a negative
# one, NA as INT_MIN), as a host may; for tests of the provider contract.
loadRowAnyInt <- function(src, row) {
  stopifnot(length(row) == 1)
  checked(.Call(corvane_load_rows, src, as.integer(row), FALSE, TRUE))
}

numVariants <- function(src) checked(.Call(corvane_num_variants, src))

openCount <- function(src) .Call(corvane_open_count, src)

checkpointNames <- function(src) .Call(corvane_checkpoint_names, src)

checkpointStrings <- function(src) checked(.Call(corvane_checkpoint_strings, src))

registerForTest <- function(version, baseSize = NA_integer_) {
  invisible(.Call(corvane_register_for_test, as.double(version), as.integer(baseSize)))
}

print.CorvaneSource <- function(x, ...) {
  cat("<CorvaneSource>\n")
  invisible(x)
}

# Internal: the base fields a host may read back (paths, nextRow, openCount).
providerFields <- function(src) .Call(corvane_provider_fields, src)

# Internal: append empty buffer sets, which destroying the provider must skip.
addNullBuffers <- function(src, count = 1L) invisible(.Call(corvane_add_null_buffers, src, as.integer(count)))
