# A resumable SEM scan over chunks of variants.
#
# The results file grows by one block of lines per finished chunk; the
# checkpoint file beside it ("<results>.checkpoint", one line) records how many
# chunks are finished and how many bytes of the results file hold them. The
# checkpoint is written to a temporary file and renamed over the old one after
# the chunk's lines are appended, so a process killed at any point leaves
# either the old or the new checkpoint, never half of one. Run again, the scan
# cuts off whatever a killed run appended after its last checkpoint and
# continues with the next chunk. Each chunk starts its fits afresh (see
# semFitColumns), so the resumed results equal an uninterrupted run's, byte for
# byte.

semCheckpointPath <- function(results) paste0(results, ".checkpoint")

# Runs chunks (a data.frame with columns first and last: 0-based rows, last
# included) in order into the results file, skipping the chunks its
# checkpoint records as finished. work(k) returns chunk k's results as a
# data.frame, with attr(, "timing") = c(loading =, fitting =) in seconds; it
# is called only for unfinished chunks. key (one string without spaces) names
# what the results are computed from (semRunKey); a checkpoint with another
# key is refused. progress, when given, is called as progress(done, total)
# after each chunk. Returns list(results, chunks, resumedAt, fits, loading,
# fitting): the chunks finished before this run, the variants fitted and the
# seconds spent in this run.
semScanChunks <- function(chunks, work, results, key, progress = NULL) {
  stopifnot(is.data.frame(chunks), all(c("first", "last") %in% names(chunks)), grepl("^[^ ]+$", key))
  checkpoint <- semCheckpointPath(results)
  state <- semReadCheckpoint(checkpoint, results, key, nrow(chunks))
  # A new scan records its start at once: a shard without chunks is finished.
  if (!file.exists(checkpoint)) {
    unlink(results)
    semWriteCheckpoint(checkpoint, key, state, nrow(chunks))
  }
  resumedAt <- state$done
  fits <- 0
  timing <- c(loading = 0, fitting = 0)
  for (k in seq_len(nrow(chunks))) {
    if (k <= state$done) next
    table <- work(k)
    timing <- timing + attr(table, "timing")[c("loading", "fitting")]
    fits <- fits + nrow(table)
    lines <- semResultLines(table, header = state$bytes == 0)
    # Only this run writes here: a file of another length than the checkpoint
    # says means a second process is running the same scan.
    if (state$bytes > 0 && !identical(file.size(results), state$bytes)) {
      stop(sprintf("%s changed while this scan ran (is another process running the same scan?): stop it, then run this one again",
                   results), call. = FALSE)
    }
    con <- file(results, if (state$bytes == 0) "wb" else "ab")
    writeLines(lines, con)
    close(con)
    state <- list(done = k, bytes = file.size(results))
    semWriteCheckpoint(checkpoint, key, state, nrow(chunks))
    if (!is.null(progress)) progress(k, nrow(chunks))
  }
  list(results = results, chunks = nrow(chunks), resumedAt = resumedAt, fits = fits, loading = timing[["loading"]],
       fitting = timing[["fitting"]])
}

# A key for semScanChunks: the MD5 sum of the lines given (the model, its
# options, the input files' identities, the chunks).
semRunKey <- function(...) {
  path <- tempfile("tarvex-sem-key-")
  on.exit(unlink(path))
  writeLines(as.character(unlist(list(...))), path)
  unname(tools::md5sum(path))
}

# The lines of a key that describe an engine: its model and options.
semEngineKey <- function(engine) {
  c(engine$model, engine$missing, engine$indices, deparse(engine$control), deparse(engine$options))
}

# The finished state: list(done = chunks finished, bytes = their size in the
# results file). Without a checkpoint the scan starts from nothing. A results
# file longer than the checkpoint says holds a chunk that a killed run did not
# finish; it is cut back.
semReadCheckpoint <- function(checkpoint, results, key, total) {
  if (!file.exists(checkpoint)) return(list(done = 0L, bytes = 0))
  fields <- semCheckpointFields(checkpoint, results)
  if (fields$key != key || fields$total != total) {
    stop(sprintf("%s belongs to a scan with another model, options, files or chunks: delete it and %s to start again, or run the scan it belongs to",
                 checkpoint, results), call. = FALSE)
  }
  state <- list(done = fields$done, bytes = fields$bytes)
  size <- if (file.exists(results)) file.size(results) else 0
  if (size < state$bytes) {
    stop(sprintf("%s holds %.0f bytes but its checkpoint %s records %.0f: delete both to start the scan again",
                 results, size, checkpoint, state$bytes), call. = FALSE)
  }
  if (size > state$bytes) semCutFile(results, state$bytes)
  state
}

# A checkpoint's line: "tarvex-sem-checkpoint KEY DONE TOTAL BYTES".
semCheckpointFields <- function(checkpoint, results) {
  line <- readLines(checkpoint, warn = FALSE)
  fields <- strsplit(line[1], " ", fixed = TRUE)[[1]]
  if (length(line) != 1 || length(fields) != 5 || fields[1] != "tarvex-sem-checkpoint" ||
      !all(grepl("^[0-9]+$", fields[3:5])) || as.numeric(fields[3]) > as.numeric(fields[4])) {
    stop(sprintf("%s is not a checkpoint of a SEM scan: delete it and %s to start the scan again", checkpoint,
                 results), call. = FALSE)
  }
  list(key = fields[2], done = as.integer(fields[3]), total = as.integer(fields[4]), bytes = as.numeric(fields[5]))
}

semWriteCheckpoint <- function(checkpoint, key, state, total) {
  partial <- paste0(checkpoint, ".tmp")
  writeLines(sprintf("tarvex-sem-checkpoint %s %d %d %.0f", key, state$done, total, state$bytes), partial)
  if (!file.rename(partial, checkpoint)) stop(sprintf("cannot write the checkpoint %s", checkpoint), call. = FALSE)
}

# Keeps the first bytes of path, through a copy renamed into place.
semCutFile <- function(path, bytes) {
  kept <- readBin(path, "raw", n = bytes)
  partial <- paste0(path, ".tmp")
  writeBin(kept, partial)
  if (!file.rename(partial, path)) stop(sprintf("cannot rewrite %s", path), call. = FALSE)
}

# Tab-separated lines of a result table; doubles with 17 significant digits,
# so that reading them back gives the same bits.
semResultLines <- function(table, header) {
  cells <- lapply(table, function(column) {
    if (is.double(column)) ifelse(is.na(column), "NA", sprintf("%.17g", column)) else ifelse(is.na(column), "NA", as.character(column))
  })
  body <- do.call(paste, c(cells, sep = "\t"))
  if (header) c(paste(names(table), collapse = "\t"), body) else body
}

# Reads a results file written by semScanChunks: the variant's identifying
# columns as text or whole numbers, converged as logical, reason as text,
# every other column as numbers (NA where no value).
semReadResults <- function(path) {
  header <- strsplit(readLines(path, n = 1), "\t", fixed = TRUE)[[1]]
  known <- c(semIdClasses, converged = "logical", reason = "character", n = "integer")
  classes <- ifelse(header %in% names(known), known[header], "numeric")
  utils::read.delim(path, check.names = FALSE, stringsAsFactors = FALSE, quote = "", na.strings = "NA",
                    comment.char = "", colClasses = unname(classes))
}

# One chunk's work for semScanChunks: load(rows) gives list(values = samples
# x length(rows) matrix, ids = data.frame of one row per variant), and the
# engine fits every column. Returns the ids beside the fits, with the timing.
semFitChunk <- function(engine, rows, load) {
  before <- proc.time()[["elapsed"]]
  loaded <- load(rows)
  loading <- proc.time()[["elapsed"]] - before
  fitted <- semFitColumns(engine, loaded$values)
  table <- cbind(loaded$ids, fitted)
  attr(table, "timing") <- c(loading = loading, fitting = attr(fitted, "seconds"))
  table
}
