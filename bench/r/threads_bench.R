# Read-ahead on worker threads and sources opened with a region, through the
# stand-in host. Prints RESULT lines (see bench/run.sh); each ratio is two
# figures of this one run:
#  - loadRows over 2,000 variants of 100,000 samples with 4 threads against
#    1 (2 threads on a 2-core machine), for BGEN 8-bit zlib, PGEN and .bed;
#  - a per-variant loadRow with a 1 ms stand-in model fit (a busy loop in R)
#    after each load, 2 threads, against the fits alone;
#  - a BGEN source over a 2,000,000-row index opened with a region of 10,000
#    rows: its first loadRow against that of a source of the whole index at
#    the same row.
# bench/run.sh pins every benchmark to one core; this script runs itself
# again on one core per thread and one for R's own thread, which takes the
# rows and runs the fits (at most the machine's cores), with the malloc
# settings of provider_bench.R, for the same reason: 80 MB results freed and
# faulted in (bench_support.R). And with a 2 GiB vector heap: the stand-in
# host returns each loadRow's 800 KB and each loadRows' 80 MB as a new R
# vector, and with a smaller heap R collects garbage inside the timed passes
# (with 512 MB about one full collection a pass of 2,000 rows, 7 to 11 ms of
# a 50 to 90 ms pass here, whatever the thread count: it walks R's whole
# heap after the rows have pushed it out of the cache). system.time()
# collects before each pass, so a pass of 1.6 GB then times loading alone,
# as a host that loads into its own buffers, allocating nothing per
# variant, would see it.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "..", "bench_support.R"))
cores <- parallel::detectCores()
threads <- if (cores >= 4) 4L else 2L
bench_keep_freed_memory(cores = min(threads + 1L, cores), vsize = 2048)
suppressPackageStartupMessages(library(tarvex))
tools <- Sys.getenv("TARVEX_TOOLS")
cat(sprintf("machine: %d cores; read-ahead measured with %d threads on %d of them; R's vector heap %s\n", cores,
            threads, min(threads + 1L, cores), Sys.getenv("R_VSIZE", "as R's default")))
samples <- 100000L
variants <- 2000L
chunk <- 100L
dir <- tempfile("tarvex-bench-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
invisible(system2(file.path(tools, "tarvex-make-cohort"), c("--bench", dir, samples, variants), stdout = TRUE))
# A variant-major .bed of the same shape: the magic bytes, then random
# 2-bit codes (every code is a valid PLINK 1 call).
bed <- file.path(dir, "bench.bed")
set.seed(26)
writeBin(c(as.raw(c(0x6c, 0x1b, 0x01)), as.raw(sample.int(256L, variants * samples / 4, TRUE) - 1L)), bed)

best <- function(f, times = 3) min(vapply(seq_len(times), function(i) system.time(f())[["elapsed"]], 0))
result <- function(name, figure, reference, what, target) {
  cat(sprintf("RESULT\t%s\t%.6f\t%s\t%.6f\t%.3f\t%s\n", name, figure, what, reference, figure / reference, target))
}
withThreads <- function(k, code) {
  old <- options(tarvex.threads = k)
  on.exit(options(old))
  force(code)
}
scan <- function(kind, path, k) {
  withThreads(k, {
    src <- Corvane::dataSource(kind, Corvane::loadOptions(path), samples)
    Corvane::loadRow(src, 0)
  })
  function() for (s in seq(0L, variants - 1L, by = chunk)) invisible(Corvane::loadRows(src, s:(s + chunk - 1L)))
}
speedTarget <- if (threads == 4L) c(bgen = 1 / 3.2, other = 1 / 2) else c(bgen = 1 / 1.6, other = 1 / 1.6)
for (case in list(list("bgen", "bench.bgen", "bgen_loadRows_8bit_zlib", speedTarget[["bgen"]]),
                  list("pgen", "bench.pgen", "pgen_loadRows_0x02", speedTarget[["other"]]),
                  list("pgen", "bench.bed", "bed_loadRows", speedTarget[["other"]]))) {
  path <- file.path(dir, case[[2]])
  # Alternating, five rounds, the fastest of each, as for the fits below.
  single <- scan(case[[1]], path, 1L)
  several <- scan(case[[1]], path, threads)
  one <- Inf
  many <- Inf
  for (round in 1:5) {
    one <- min(one, system.time(single())[["elapsed"]])
    many <- min(many, system.time(several())[["elapsed"]])
  }
  rm(single, several)
  result(sprintf("%s_%dthreads", case[[3]], threads), many, one, sprintf("the same loadRows with 1 thread"),
         sprintf("%.4g", case[[4]]))
}

# A model fit of 1 ms between loads: with 2 threads the next variants decode
# while R fits, so the scan costs little more than its fits.
fitRows <- 500L
spin <- function(n) {
  s <- 0
  for (i in seq_len(n)) s <- s + i
  s
}
# Iterations of the busy loop per millisecond, calibrated here: the loop is
# compiled and warm first, and the fastest of several timings counts.
calibrate <- function() {
  n <- 1000L
  spin(n)
  while (best(function() for (r in 1:20) spin(n)) < 0.2) n <- n * 2L
  as.integer(n * 0.02 / best(function() for (r in 1:20) spin(n), times = 5))
}
perMs <- calibrate()
fits <- function() for (r in seq_len(fitRows)) spin(perMs)
fitCases <- list(list("bgen", "bench.bgen", "bgen"), list("pgen", "bench.pgen", "pgen"))
fitSources <- lapply(fitCases, function(case) {
  src <- withThreads(2L, Corvane::dataSource(case[[1]], Corvane::loadOptions(file.path(dir, case[[2]])), samples))
  invisible(Corvane::loadRow(src, 0))
  src
})
loadsAndFits <- function(src) {
  for (r in seq_len(fitRows)) {
    invisible(Corvane::loadRow(src, r))
    spin(perMs)
  }
}
# The fits alone and each scan in turn, five rounds, the fastest of each: a
# machine whose speed drifts while the script runs moves both alike. Between
# rounds each source goes back to its first row, untimed: a scan never jumps
# back, and a jump opens a BGEN file again (about 12 ms here).
fitsAlone <- Inf
whole <- rep(Inf, length(fitCases))
for (round in 1:5) {
  fitsAlone <- min(fitsAlone, system.time(fits())[["elapsed"]])
  for (i in seq_along(fitCases)) {
    whole[i] <- min(whole[i], system.time(loadsAndFits(fitSources[[i]]))[["elapsed"]])
    invisible(Corvane::loadRow(fitSources[[i]], 0))
  }
}
cat(sprintf("stand-in model fit: %.3f ms\n", fitsAlone / fitRows * 1000))
for (i in seq_along(fitCases)) {
  result(sprintf("%s_loadRow_1ms_fit_2threads", fitCases[[i]][[3]]), whole[i], fitsAlone,
         sprintf("%d fits of 1 ms alone", fitRows), 1.1)
}
rm(fitSources)

# A 2,000,000-row index with the (chromosome, position, rsid, alleles,
# start) primary key that .bgi files are written with: 100 real variants at
# 01:1000001-1000100, and filler rows around them that each name a byte of
# their own past the file's end (rows may not share a record). Row 1,000,000
# of the whole index is the first real variant; the region 01:1000001-1010000
# holds it and 9,999 more rows.
small <- file.path(dir, "small.bgen")
input <- tempfile(fileext = ".txt")
probs <- paste(rep("1 0 0", 100), collapse = " ")
writeLines(c("layout 2", "compression zlib", "bits 8", "samples 100",
             sprintf("variant v%d rs%d 01 %d A G : %s", 1:100, 1:100, 1000000L + 1:100, probs)), input)
invisible(system2(file.path(tools, "tarvex-bgen-write"), shQuote(small), stdin = input, stdout = TRUE))
sql <- tempfile(fileext = ".sql")
writeLines(c(
  "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;",
  "CREATE TEMP TABLE real AS SELECT * FROM Variant;",
  "DROP TABLE Variant;",
  paste("CREATE TABLE Variant (chromosome TEXT NOT NULL, position INT NOT NULL, rsid TEXT NOT NULL,",
        "number_of_alleles INT NOT NULL, allele1 TEXT NOT NULL, allele2 TEXT NULL, file_start_position INT NOT NULL,",
        "size_in_bytes INT NOT NULL, PRIMARY KEY (chromosome, position, rsid, allele1, allele2,",
        "file_start_position)) WITHOUT ROWID;"),
  "BEGIN;",
  "INSERT INTO Variant SELECT * FROM real;",
  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999899)",
  "INSERT INTO Variant SELECT '01', CASE WHEN i < 1000000 THEN i + 1 ELSE i + 101 END, 'f' || i, 2, 'A', 'G',",
  "  1000000000 + i, 1 FROM n;",
  "COMMIT;"), sql)
if (system2(file.path(tools, "tarvex-bgi-exec"), shQuote(paste0(small, ".bgi")), stdin = sql) != 0) {
  stop("writing the 2,000,000-row index failed")
}
atRow <- 1000000L
wholeOpen <- best(function() {
  src <- Corvane::dataSource("bgen", Corvane::loadOptions(small), 100L)
  stopifnot(Corvane::loadRow(src, atRow)$checkpoint[["SNP"]] == "v1")
})
regionOpen <- best(function() {
  src <- Corvane::dataSource("bgen", Corvane::loadOptions(small, region = "01:1000001-1010000"), 100L)
  stopifnot(Corvane::loadRow(src, 0)$checkpoint[["SNP"]] == "v1", Corvane::numVariants(src) == 10000L)
})
result("bgen_region_10k_of_2M_first_loadRow", regionOpen, wholeOpen,
       "first loadRow at the same row of the whole 2,000,000-row index", 0.05)
