# The project's writers, compiled into the package for its tests and
# examples (internal, not exported). `lines` is the description that the
# command-line writers (tarvex-pgen-write, tarvex-bgen-write, tarvex-bgi-exec)
# read on standard input; see their sources in writers/ for its statements.
writePgenText <- function(path, lines) {
  called(.Call(tarvex_write_pgen, path, paste(lines, collapse = "\n")))
  invisible(path)
}

writeBgenText <- function(path, lines) {
  called(.Call(tarvex_write_bgen, path, paste(lines, collapse = "\n")))
  invisible(path)
}

execBgiText <- function(path, lines) {
  called(.Call(tarvex_exec_bgi, path, paste(lines, collapse = "\n")))
  invisible(path)
}
