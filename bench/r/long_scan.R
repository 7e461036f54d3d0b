# Scans 1,000,000 variants of a few samples through each provider and checks
# that memory stays flat: peak resident memory at 10% and at 100% of the scan.
suppressPackageStartupMessages(library(tarvex))
tools <- Sys.getenv("TARVEX_TOOLS")
samples <- 8L
variants <- as.integer(Sys.getenv("TARVEX_LONG_VARIANTS", "1000000"))
chunk <- 10000L
dir <- tempfile("tarvex-long-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
status <- system2(file.path(tools, "tarvex-make-cohort"), c("--long", dir, samples, variants))
if (status != 0) stop("writing the long-scan files failed")

peakMb <- function() {
  line <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
for (kind in c("pgen", "bgen")) {
  path <- file.path(dir, paste0("long.", kind))
  src <- Corvane::dataSource(kind, Corvane::loadOptions(path), samples)
  gc()
  at10 <- NA
  for (s in seq(0L, variants - 1L, by = chunk)) {
    invisible(Corvane::loadRows(src, s:min(s + chunk - 1L, variants - 1L)))
    # The host's result matrices are R garbage that R frees only when its own
    # trigger is reached; collect them, so that the peak shows the module.
    invisible(gc(verbose = FALSE))
    if (is.na(at10) && s + chunk >= variants / 10) at10 <- peakMb()
  }
  at100 <- peakMb()
  cat(sprintf("RESULT\t%s_long_scan_peak_rss_mb\t%.1f\t%s\t%.1f\t%.3f\t%s\n", kind, at100,
              "peak RSS (MB) after 10% of 1,000,000 variants", at10, at100 / at10, 1.1))
  Corvane::closeSource(src)
}
