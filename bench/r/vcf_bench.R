# The "vcf" provider through the stand-in host, against the plain htslib loop
# (bcf_read + bcf_get_format_float of DS, tarvex-vcf-loop) over the same
# file, in the same run: every record of 5,000 samples x 4,000 GT:DS records
# as BCF and as VCF.gz, and a selection of 100 of the 5,000 samples against
# every sample on the VCF.gz. Prints RESULT lines (see bench/run.sh). The
# files are written as text by tarvex-vcf-loop and converted by bcftools.
#
# The loop reads values only, so the rows load values only (checkpoint =
# FALSE), and one more row gives the same BCF load with the seven checkpoint
# strings as a scan takes them.
#
# malloc: as bench/r/provider_bench.R, this script runs itself again with
# glibc settings that keep freed memory in the process, unless
# TARVEX_BENCH_MALLOC=default, so that each chunk's result is not faulted in
# page by page again.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "..", "bench_support.R"))
bench_keep_freed_memory()
suppressPackageStartupMessages(library(tarvex))
tools <- Sys.getenv("TARVEX_TOOLS")
loop <- file.path(tools, "tarvex-vcf-loop")
if (!file.exists(loop)) stop(loop, " is not built: configure with -DTARVEX_BENCH=ON")
if (!nzchar(Sys.which("bcftools"))) stop("bcftools is not installed")
samples <- 5000L
variants <- 4000L
chunk <- 100L
dir <- tempfile("tarvex-vcf-bench-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
text <- file.path(dir, "bench.vcf")
stopifnot(system2(loop, c("write", text, samples, variants)) == 0)
bcf <- file.path(dir, "bench.bcf")
gz <- file.path(dir, "bench.vcf.gz")
stopifnot(system2("bcftools", c("view", "-Ob", "-o", bcf, text)) == 0,
          system2("bcftools", c("view", "-Oz", "-o", gz, text)) == 0,
          system2("bcftools", c("index", bcf)) == 0,
          system2("bcftools", c("index", gz)) == 0)
unlink(text)

# Figure and reference taken in turn, pass after pass, best of each, so that
# a busy moment of the machine slows both alike.
passes <- 5
inTurn <- function(figure, reference) {
  f <- r <- numeric(passes)
  for (i in seq_len(passes)) {
    f[i] <- system.time(figure())[["elapsed"]]
    r[i] <- reference()
  }
  c(min(f), min(r))
}
loopPass <- function(path) function() {
  out <- system2(loop, c("read", path, 1), stdout = TRUE)
  as.numeric(sub("^seconds ", "", grep("^seconds ", out, value = TRUE)))
}
# Each pass opens the file anew, as the loop does.
scan <- function(path, picked = NULL, checkpoint = FALSE) {
  function() {
    src <- Corvane::dataSource("vcf", Corvane::loadOptions(path, samples = picked),
                               if (is.null(picked)) samples else length(picked), checkpoint = checkpoint)
    for (s in seq(0L, variants - 1L, by = chunk)) invisible(Corvane::loadRows(src, s:(s + chunk - 1L)))
  }
}
timed <- function(f) function() system.time(f())[["elapsed"]]
result <- function(name, times, what, target) {
  cat(sprintf("RESULT\t%s\t%.6f\t%s\t%.6f\t%.3f\t%s\n", name, times[1], what, times[2], times[1] / times[2], target))
}

result("vcf_loadRows_bcf_ds", inTurn(scan(bcf), loopPass(bcf)),
       "bcf_read + bcf_get_format_float(DS) over the same BCF", 1.15)
result("vcf_loadRows_bcf_ds_checkpoints", inTurn(scan(bcf, checkpoint = TRUE), loopPass(bcf)),
       "the same loop (values only; the figure adds the 7 checkpoints)", 1.15)
result("vcf_loadRows_vcfgz_ds", inTurn(scan(gz), loopPass(gz)),
       "bcf_read + bcf_get_format_float(DS) over the same VCF.gz", 1.15)
set.seed(27)
picked <- sample.int(samples, 100L)
result("vcf_loadRows_vcfgz_select_100", inTurn(scan(gz, picked), timed(scan(gz))),
       "loading all 5,000 samples of the same VCF.gz", 0.5)
