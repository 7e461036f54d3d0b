# genotypes() reads a block of columns with one Corvane::loadRows call and
# names it: x[, j] over 100 variants at a time of 100,000 samples, against
# loadRows itself on the same source kind and the same variants, measured in
# the same run. Prints RESULT lines (see bench/run.sh).
#
# malloc: as in provider_bench.R, each block is a matrix of 80 MB; the script
# runs itself again with the settings that keep freed memory in the process.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "..", "bench_support.R"))
bench_keep_freed_memory()
suppressPackageStartupMessages(library(tarvex))
tools <- Sys.getenv("TARVEX_TOOLS")
samples <- 100000L
variants <- 1000L
chunk <- 100L
dir <- tempfile("tarvex-bench-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
invisible(system2(file.path(tools, "tarvex-make-cohort"), c("--bench", dir, samples, variants), stdout = TRUE))
# genotypes() names rows and columns from the lists beside the file.
pgen <- file.path(dir, "bench.pgen")
writeLines(c("#IID", sprintf("s%06d", seq_len(samples))), file.path(dir, "bench.psam"))
writeLines(c("#CHROM\tPOS\tID\tREF\tALT", paste(1, seq_len(variants), sprintf("v%05d", seq_len(variants)), "A", "G",
                                                sep = "\t")), file.path(dir, "bench.pvar"))

starts <- seq(0L, variants - 1L, by = chunk)
result <- function(name, figure, reference, what, target) {
  cat(sprintf("RESULT\t%s\t%.6f\t%s\t%.6f\t%.3f\t%s\n", name, figure, what, reference, figure / reference, target))
}

g <- genotypes(pgen)
src <- Corvane::dataSource("pgen", Corvane::loadOptions(pgen), samples, checkpoint = FALSE)
invisible(Corvane::loadRow(src, 0))
passes <- list(
  genotypes = function() for (s in starts) invisible(g[, (s + 1L):(s + chunk)]),
  loadRows = function() for (s in starts) invisible(Corvane::loadRows(src, s:(s + chunk - 1L))))
# Taken in turn, so that both see the same state of the machine; the best of five.
seconds <- matrix(NA_real_, 5, 2, dimnames = list(NULL, names(passes)))
for (r in 1:5) for (p in names(passes)) seconds[r, p] <- system.time(passes[[p]]())[["elapsed"]]
result("genotypes_block_of_100_variants", min(seconds[, "genotypes"]), min(seconds[, "loadRows"]),
       "Corvane::loadRows of the same 100 variants", 1.15)
