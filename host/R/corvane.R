
setClass("LoadOptions", representation(path = "ANY", byrow = "ANY", samples = "ANY"))

registrations <- function() {
  r <- .Call(corvane_registrations)
  data.frame(kind = r[[1]], version = r[[2]], baseSize = r[[3]], stringsAsFactors = FALSE)
}

# samples: NULL (every sample of the file, in file order), whole numbers
# (1-based indices into the file's samples) or sample IDs; the providers
# read and check it.
loadOptions <- function(path, byrow = TRUE, samples = NULL) {
  new("LoadOptions", path = path, byrow = byrow, samples = samples)
}

dataSource <- function(kind, options, rowCount, type = "numeric", levels = c("0", "1", "2"),
                       checkpoint = TRUE, columns = 1L, sourceName = "genotypes",
                       dataLabel = "model data", hostCheckpoints = character()) {
  stopifnot(is.character(kind), length(kind) == 1, is.character(levels),
            is.character(hostCheckpoints))
  ptr <- .Call(corvane_data_source, kind, options, as.integer(rowCount),
               identical(type, "numeric"), levels, isTRUE(checkpoint), as.integer(columns),
               as.character(sourceName), as.character(dataLabel), hostCheckpoints)
  structure(ptr, class = "CorvaneSource")
}

closeSource <- function(src) invisible(.Call(corvane_close_source, src))

loadRow <- function(src, row) {
  stopifnot(length(row) == 1)
  .Call(corvane_load_rows, src, row, FALSE)
}

loadRows <- function(src, rows) .Call(corvane_load_rows, src, rows, TRUE)

numVariants <- function(src) .Call(corvane_num_variants, src)

openCount <- function(src) .Call(corvane_open_count, src)

checkpointNames <- function(src) .Call(corvane_checkpoint_names, src)

checkpointStrings <- function(src) .Call(corvane_checkpoint_strings, src)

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
