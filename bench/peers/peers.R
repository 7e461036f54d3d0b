# The peers side by side: one cohort, read as .bed and as 8-bit zlib BGEN by
# tarvex's providers (through the stand-in host) and by BEDMatrix and bigsnpr,
# every variant one at a time and in chunks of 100, in this one R process
# (bench/peers.sh pins it to one core). Each figure is the median CPU time of
# three runs. Prints one table of seconds and of each peer's time over
# tarvex's, with the goals, after checking that every value agrees.
#
#   Rscript bench/peers/peers.R COHORT_DIR WORK_DIR [UNCOMPRESS_SECONDS]
# COHORT_DIR holds cohort.bed/.bim/.fam and cohort.bgen/.bgen.bgi written by
# tarvex-make-cohort; WORK_DIR receives bigsnpr's backing files and
# table.md, the table in Markdown;
# UNCOMPRESS_SECONDS, printed under the table, is zlib's uncompress of the
# BGEN file's blocks alone (tarvex-make-cohort --uncompress). The library
# paths (tarvex, Corvane, the peers) come from R_LIBS. Exits non-zero when a
# value disagrees; a goal missed is shown as "NO" in the table.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "..", "bench_support.R"))
args <- commandArgs(trailingOnly = TRUE)
if (!length(args) %in% 2:3) stop("usage: Rscript bench/peers/peers.R COHORT_DIR WORK_DIR [UNCOMPRESS_SECONDS]")
uncompressSeconds <- if (length(args) == 3) as.numeric(args[[3]]) else NA
folders <- bench_peer_folders(args[[1]], args[[2]])
cohort <- folders$cohort
work <- folders$work
suppressPackageStartupMessages({
  library(tarvex)
  library(BEDMatrix)
  library(bigsnpr)
})

bed <- file.path(cohort, "cohort.bed")
bgen <- file.path(cohort, "cohort.bgen")
bim <- utils::read.table(file.path(cohort, "cohort.bim"), colClasses = "character",
                         col.names = c("chr", "snp", "cm", "bp", "a1", "a2"))
n <- length(readLines(file.path(cohort, "cohort.fam")))
p <- nrow(bim)
chunk <- 100L
starts <- seq(1L, p, by = chunk)  # 1-based first column of each chunk
stopifnot(p %% chunk == 0)

# CPU seconds (user + system) of this process, median of three runs: on a
# machine shared with other work, the wall clock also counts the time the
# pinned core spent on other processes. The wall-clock median is kept too.
median3 <- function(f) {
  runs <- vapply(1:3, function(i) {
    gc()
    s <- system.time(f())
    c(cpu = s[["user.self"]] + s[["sys.self"]], wall = s[["elapsed"]])
  }, c(cpu = 0, wall = 0))
  list(cpu = stats::median(runs["cpu", ]), wall = stats::median(runs["wall", ]), runs = runs["cpu", ])
}

# The scans. Each opens its reader and visits every variant, in file order;
# the values are dropped, as a scan that uses and forgets them would.
loadRow <- Corvane::loadRow
loadRows <- Corvane::loadRows
tarvexScan <- function(kind, path, chunked) {
  function() {
    src <- Corvane::dataSource(kind, Corvane::loadOptions(path), n)
    if (chunked) {
      for (s in starts) x <- loadRows(src, (s - 1L):(s + chunk - 2L))$values
    } else {
      for (j in 0:(p - 1L)) x <- loadRow(src, j)$values
    }
    Corvane::closeSource(src)
  }
}
matrixScan <- function(open, chunked) {
  function() {
    X <- open()
    if (chunked) {
      for (s in starts) x <- X[, s:(s + chunk - 1L)]
    } else {
      for (j in seq_len(p)) x <- X[, j]
    }
  }
}
# BEDMatrix(path), as users open it, reads the names from the .fam and .bim,
# and X[, j] carries the sample names; that is the row with the goal. Given
# the dimensions, it reads neither and returns plain vectors as tarvex does,
# which costs it less (shown on a row of its own, without a goal).
openBEDMatrix <- function() suppressMessages(BEDMatrix(bed))
openBEDMatrixSized <- function() BEDMatrix(bed, n = n, p = p)

# bigsnpr converts each file into its own file-backed matrix once; that
# conversion is timed on its own (into a fresh backing file each run) and
# counts towards bigsnpr's time.
backing <- function(stem) file.path(work, stem)
dropBacking <- function(stem) unlink(paste0(backing(stem), c(".bk", ".rds")))
convertBed <- function() {
  dropBacking("bed")
  snp_readBed(bed, backingfile = backing("bed"))
}
bgenIds <- paste(bim$chr, bim$bp, bim$a1, bim$a2, sep = "_")  # the .bgi's chromosome_position_allele1_allele2
convertBgen <- function() {
  dropBacking("bgen")
  snp_readBGEN(bgen, backingfile = backing("bgen"), list_snp_id = list(bgenIds), ncores = 1)
}
openBigsnpr <- function(stem) function() snp_attach(paste0(backing(stem), ".rds"))$genotypes

# Every value, compared once outside the timed runs, per variant and by
# chunk. The counted alleles differ and are aligned here:
# - tarvex's .bed dosage counts the .bim's A1 (codes 00, 10, 11 are 2, 1, 0);
#   BEDMatrix and bigsnpr's snp_readBed count A1 too, so the values are equal.
# - tarvex's BGEN dosage counts the first allele, bigsnpr's the second, which
#   it stores rounded to 0.01: |bigsnpr - (2 - tarvex)| <= 0.005.
checkAgreement <- function(label, kind, path, open, align, tolerance) {
  src <- Corvane::dataSource(kind, Corvane::loadOptions(path), n)
  X <- open()
  stopifnot(nrow(X) == n, ncol(X) == p)
  worst <- 0
  compare <- function(ours, theirs, where) {
    ours <- align(ours)
    theirs <- as.vector(theirs)
    ours <- as.vector(ours)
    if (all(is.na(ours))) stop(sprintf("%s: no values at %s", label, where), call. = FALSE)
    if (!identical(is.na(ours), is.na(theirs))) {
      stop(sprintf("%s: missing values differ at %s", label, where), call. = FALSE)
    }
    d <- max(0, abs(ours - theirs), na.rm = TRUE)
    if (d > tolerance) {
      stop(sprintf("%s: values differ by %g (tolerance %g) at %s", label, d, tolerance, where), call. = FALSE)
    }
    worst <<- max(worst, d)
  }
  for (s in starts) {
    cols <- s:(s + chunk - 1L)
    compare(loadRows(src, cols - 1L)$values, X[, cols], sprintf("columns %d-%d", s, s + chunk - 1L))
  }
  Corvane::closeSource(src)
  src <- Corvane::dataSource(kind, Corvane::loadOptions(path), n)
  for (j in seq_len(p)) compare(loadRow(src, j - 1L)$values, X[, j], sprintf("column %d", j))
  Corvane::closeSource(src)
  say("agree: %s, every value of %d x %d per variant and by chunk (largest difference %g)", label, n, p, worst)
}

say("converting for bigsnpr, once, before the checks")
invisible(convertBed())
invisible(convertBgen())
checkAgreement("BEDMatrix on .bed", "pgen", bed, openBEDMatrix, identity, 0)
checkAgreement("bigsnpr on .bed", "pgen", bed, openBigsnpr("bed"), identity, 0)
checkAgreement("bigsnpr on BGEN", "bgen", bgen, openBigsnpr("bgen"), function(x) 2 - x, 0.005 + 1e-9)

say("timing (CPU seconds, median of three runs each)")
t <- list()
measure <- function(key, f) {
  m <- median3(f)
  t[[key]] <<- m$cpu
  say("  %-24s %7.3f s CPU (runs %s), %7.3f s wall", key, m$cpu,
      paste(sprintf("%.3f", m$runs), collapse = " "), m$wall)
}
measure("bedConversion", convertBed)
measure("bgenConversion", convertBgen)
for (chunked in c(FALSE, TRUE)) {
  mode <- if (chunked) "chunk" else "variant"
  measure(paste0("tarvexBed.", mode), tarvexScan("pgen", bed, chunked))
  measure(paste0("bedmatrix.", mode), matrixScan(openBEDMatrix, chunked))
  measure(paste0("bedmatrixSized.", mode), matrixScan(openBEDMatrixSized, chunked))
  measure(paste0("bigsnprBed.", mode), matrixScan(openBigsnpr("bed"), chunked))
  measure(paste0("tarvexBgen.", mode), tarvexScan("bgen", bgen, chunked))
  measure(paste0("bigsnprBgen.", mode), matrixScan(openBigsnpr("bgen"), chunked))
}
# What R alone spends allocating the chunks' result matrices.
measure("allocation", function() for (s in starts) x <- matrix(0, n, chunk))
dropBacking("bed")
dropBacking("bgen")

rows <- list()
row <- function(file, mode, reader, reads, conversion, tarvex, goal) {
  total <- reads + conversion
  ratio <- if (is.na(tarvex)) NA else total / tarvex
  met <- if (is.na(goal)) "" else if (ratio >= goal) "yes" else "NO"
  rows[[length(rows) + 1L]] <<- data.frame(file = file, mode = mode, reader = reader,
    seconds = total, conversion = conversion, reads = reads, ratio = ratio, goal = goal, met = met)
}
for (chunked in c(FALSE, TRUE)) {
  mode <- if (chunked) "chunk" else "variant"
  label <- if (chunked) "chunks of 100" else "per variant"
  what <- if (chunked) "[, j:(j+99)]" else "[, j]"
  base <- t[[paste0("tarvexBed.", mode)]]
  row(".bed", label, if (chunked) "tarvex pgen, loadRows" else "tarvex pgen, loadRow", base, 0, base, NA)
  row(".bed", label, paste0("BEDMatrix X", what), t[[paste0("bedmatrix.", mode)]], 0, base,
      if (chunked) 1.5 else 8)
  row(".bed", label, paste0("BEDMatrix X", what, ", dimensions given"), t[[paste0("bedmatrixSized.", mode)]], 0,
      base, NA)
  row(".bed", label, paste0("bigsnpr snp_readBed + G", what), t[[paste0("bigsnprBed.", mode)]],
      t$bedConversion, base, if (chunked) 1.5 else 3)
  base <- t[[paste0("tarvexBgen.", mode)]]
  row("BGEN", label, if (chunked) "tarvex bgen, loadRows" else "tarvex bgen, loadRow", base, 0, base, NA)
  row("BGEN", label, paste0("bigsnpr snp_readBGEN + G", what), t[[paste0("bigsnprBgen.", mode)]],
      t$bgenConversion, base, if (chunked) 2 else 2.5)
}
table <- do.call(rbind, rows)

cat(sprintf("cohort: %d samples x %d variants; .bed and 8-bit zlib BGEN (layout 2) with .bgi\n", n, p))
cat(sprintf("peers: BEDMatrix %s, bigsnpr %s, bigstatsr %s; R %s\n", packageVersion("BEDMatrix"),
            packageVersion("bigsnpr"), packageVersion("bigstatsr"), getRversion()))
cat("seconds: CPU time (user + system) of the one R process on one core, median of three runs\n")
tunables <- Sys.getenv(c("MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_"))
cat(sprintf("malloc: %s (for every reader alike)\n",
            if (all(tunables == "")) "glibc's defaults" else
              paste(names(tunables), tunables, sep = "=", collapse = " ")))
cat(sprintf("%-5s %-13s %-44s %9s %11s %9s %9s %5s %4s\n", "file", "reads", "reader",
            "seconds", "conversion", "reads s", "x tarvex", "goal", "met"))
for (i in seq_len(nrow(table))) {
  r <- table[i, ]
  cat(sprintf("%-5s %-13s %-44s %9.3f %11s %9.3f %9.2f %5s %4s\n", r$file, r$mode, r$reader,
              r$seconds, if (r$conversion > 0) sprintf("%.3f", r$conversion) else "",
              r$reads, r$ratio, if (is.na(r$goal)) "" else format(r$goal), r$met))
}
cat(sprintf("R alone allocating the %d result matrices of %d x %d doubles: %.3f s\n",
            length(starts), n, chunk, t$allocation))
if (!is.na(uncompressSeconds)) {
  cat(sprintf("zlib's uncompress of the BGEN file's %d blocks alone (best of three, wall): %.3f s\n",
              p, uncompressSeconds))
}
# The same table in Markdown, for docs/benchmarks.md.
md <- with(table, sprintf("| %s | %s | %s | %.3f | %s | %.3f | %.2f | %s | %s |", file, mode,
                          gsub("|", "\\|", reader, fixed = TRUE), seconds,
                          ifelse(conversion > 0, sprintf("%.3f", conversion), ""), reads, ratio,
                          ifelse(is.na(goal), "", as.character(goal)), met))
writeLines(c("| file | reads | reader | seconds | conversion | reads s | × tarvex | goal | met |",
             "|---|---|---|---|---|---|---|---|---|", md), file.path(work, "table.md"))
goals <- table[!is.na(table$goal), ]
cat(sprintf("goals met: %d of %d (x tarvex is the peer's seconds over tarvex's, conversion included)\n",
            sum(goals$met == "yes"), nrow(goals)))
