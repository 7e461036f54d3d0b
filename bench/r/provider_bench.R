# Loads through the stand-in host, as the host loads: 2,000 consecutive
# variants of 100,000 samples through Corvane::loadRows, against reference
# operations measured in the same run. Prints RESULT lines (see bench/run.sh).
#
# malloc: each chunk's result is a matrix of 80 MB, which R frees in batches
# when it collects; with glibc's defaults the blocks go back to the kernel and
# every new result faults its pages in again, which costs more than loading
# it. Unless TARVEX_BENCH_MALLOC=default, this script runs itself again with
# the settings bench/peers.sh uses, which keep freed memory in the process
# (glibc reads them only when a process starts). Every figure and reference
# measured in this process gets them alike.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "..", "bench_support.R"))
bench_keep_freed_memory()
suppressPackageStartupMessages(library(tarvex))
tools <- Sys.getenv("TARVEX_TOOLS")
samples <- 100000L
variants <- 2000L
chunk <- 100L
dir <- tempfile("tarvex-bench-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
out <- system2(file.path(tools, "tarvex-make-cohort"), c("--bench", dir, samples, variants), stdout = TRUE)
uncompressSeconds <- as.numeric(sub("uncompress_seconds ", "", grep("^uncompress_seconds", out, value = TRUE)))

best <- function(f, times = 3) min(vapply(seq_len(times), function(i) system.time(f())[["elapsed"]], 0))
starts <- seq(0L, variants - 1L, by = chunk)

scan <- function(kind, path, type) {
  src <- Corvane::dataSource(kind, Corvane::loadOptions(path), samples, type = type)
  Corvane::loadRow(src, 0)  # opens the file; a bgen pass reopens once at row 0
  function() {
    for (s in starts) {
      invisible(Corvane::loadRows(src, s:(s + chunk - 1L)))
    }
  }
}
result <- function(name, figure, reference, what, target) {
  cat(sprintf("RESULT\t%s\t%.6f\t%s\t%.6f\t%.3f\t%s\n", name, figure, what, reference, figure / reference, target))
}

fillDoubles <- best(function() for (s in starts) invisible(matrix(0.5, samples, chunk)))
fillInts <- best(function() for (s in starts) invisible(matrix(1L, samples, chunk)))
pgen <- file.path(dir, "bench.pgen")
result("pgen_loadRows_numeric_0x02", best(scan("pgen", pgen, "numeric")), fillDoubles,
       "plain fill of 100,000 doubles per variant", 3)
result("pgen_loadRows_ordinal_0x02", best(scan("pgen", pgen, "ordinal")), fillInts,
       "plain fill of 100,000 32-bit values per variant", 3)
result("bgen_loadRows_8bit_zlib", best(scan("bgen", file.path(dir, "bench.bgen"), "numeric")),
       uncompressSeconds, "zlib uncompress of the same 2,000 blocks", 0.8)

# A selection: half of the samples, in random order, against all of them,
# over the first 300 variants of the same file.
selectionRows <- 0:299
bgenSelectionScan <- function(path, picked) {
  src <- Corvane::dataSource("bgen", Corvane::loadOptions(path, samples = picked),
                             if (is.null(picked)) samples else length(picked))
  Corvane::loadRow(src, 0)
  function() {
    for (s in seq(0L, max(selectionRows), by = chunk)) invisible(Corvane::loadRows(src, s:(s + chunk - 1L)))
  }
}
set.seed(15)
half <- sample.int(samples, samples %/% 2)
bgenPath <- file.path(dir, "bench.bgen")
result("bgen_loadRows_select_half_random", best(bgenSelectionScan(bgenPath, half)), best(bgenSelectionScan(bgenPath, NULL)),
       "the same 300 variants with every sample", 1.2)

# A PGEN selection: half the samples in a random order (out of file order, so
# each row's value is gathered from the whole record), against loading every
# sample of the same variants.
set.seed(1)
selected <- sample(samples, samples %/% 2L)
selectionStarts <- starts[starts < 400L]
pgenSelectionScan <- function(rows, options) {
  src <- Corvane::dataSource("pgen", options, rows)
  Corvane::loadRow(src, 0)
  function() for (s in selectionStarts) invisible(Corvane::loadRows(src, s:(s + chunk - 1L)))
}
result("pgen_loadRows_select_half_shuffled", best(pgenSelectionScan(length(selected), Corvane::loadOptions(pgen, samples = selected))),
       best(pgenSelectionScan(samples, Corvane::loadOptions(pgen))), "loading all 100,000 samples of the same 400 variants", 1.2)
