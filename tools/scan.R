# A genome-wide scan the way the module's users run one: an example cohort is
# written by the project's writers, a phenotype is simulated from a handful of
# causal variants, and for each file kind every variant is loaded through the
# host and the phenotype is regressed on it, a chunk of variants at a time.
#
# Usage: Rscript tools/scan.R [OUTDIR] [options]
#   (no mode)      write the cohort, scan every kind whole, print and check
#   --cohort       write the cohort and its phenotype only (before shards run elsewhere)
#   --shard i/n    scan shard i (0-based) of n of every kind of the cohort in OUTDIR
#                  (written first if absent) into OUTDIR/shards/<kind>-<i>-of-<n>.tsv
#   --merge        join every shard in OUTDIR/shards, then print and check as a full scan
#   --cores k      write the cohort, run k shards at once as separate R processes, merge
#   --out DIR      the output directory (default demo-out)
#   --shards DIR   where shard files go (default OUTDIR/shards)
#   --samples N, --variants N   the cohort's size (default 5000 and 20000)
# Exits with status 1 when a check fails.
suppressPackageStartupMessages(library(tarvex))

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
top <- normalizePath(file.path(dirname(self), ".."))
for (part in c("cohort.R", "fit.R", "shard.R", "report.R")) source(file.path(top, "tools", "scan", part))

usage <- function(problem) {
  cat(sprintf("scan: %s\nusage: Rscript tools/scan.R [OUTDIR] [--cohort | --shard i/n | --merge | --cores k] [--out DIR] [--shards DIR] [--samples N] [--variants N]\n",
              problem), file = stderr())
  quit(status = 2)
}

parseArgs <- function(args) {
  o <- list(mode = "full", out = "demo-out", shards = NULL, samples = 5000L, variants = 20000L)
  positive <- function(value, what) {
    v <- suppressWarnings(as.integer(value))
    if (is.na(v) || v < 1 || !grepl("^[0-9]+$", value)) usage(sprintf("%s must be a positive whole number, not '%s'", what, value))
    v
  }
  k <- 1
  while (k <= length(args)) {
    a <- args[k]
    value <- function() {
      if (k + 1 > length(args)) usage(sprintf("%s needs a value", a))
      args[k + 1]
    }
    setMode <- function(mode) {
      if (o$mode != "full") usage(sprintf("%s and --%s do not go together", a, o$mode))
      mode
    }
    if (a == "--cohort") {
      o$mode <- setMode("cohort")
    } else if (a == "--merge") {
      o$mode <- setMode("merge")
    } else if (a == "--shard") {
      o$mode <- setMode("shard")
      m <- regmatches(value(), regexec("^([0-9]+)/([0-9]+)$", value()))[[1]]
      if (length(m) != 3) usage(sprintf("--shard takes i/n, not '%s'", value()))
      o$i <- as.integer(m[2])
      o$n <- positive(m[3], "the shard count")
      if (o$i >= o$n) usage(sprintf("shard %d of %d does not exist (shards count from 0)", o$i, o$n))
      k <- k + 1
    } else if (a == "--cores") {
      o$mode <- setMode("cores")
      o$cores <- positive(value(), "--cores")
      k <- k + 1
    } else if (a %in% c("--out", "--shards", "--samples", "--variants")) {
      name <- substring(a, 3)
      o[[name]] <- if (name %in% c("samples", "variants")) positive(value(), a) else value()
      k <- k + 1
    } else if (!startsWith(a, "--")) {
      o$out <- a
    } else {
      usage(sprintf("unknown option %s", a))
    }
    k <- k + 1
  }
  if (is.null(o$shards)) o$shards <- file.path(o$out, "shards")
  o
}

o <- parseArgs(commandArgs(trailingOnly = TRUE))
generator <- file.path(top, "build", "plain", "tarvex-make-cohort")
loadFit(top)

clearShards <- function(dir) {
  old <- list.files(dir, pattern = "^[a-z]+-[0-9]+-of-[0-9]+\\.tsv(\\.part)?$", full.names = TRUE)
  unlink(old)
}

# Shard i of n of every kind, written to the shard directory.
runShard <- function(cohort, i, n, dir) {
  for (kind in cohortKinds$label) {
    range <- shardRange(i, n, cohort$variants)
    scanned <- scanRows(cohort, kind, range[["first"]], range[["last"]])
    path <- writeShard(dir, scanned, kind, i, n, range[["first"]], range[["last"]])
    cat(sprintf("shard %d of %d, %-4s rows %d-%d: %.0f variants per second -> %s\n", i, n, kind, range[["first"]],
                range[["last"]], nrow(scanned$fit) / scanned$seconds, path))
  }
}

# Runs shards 0..n-1 at once, one Rscript each, into dir; returns the wall seconds.
runShardProcesses <- function(n, dir) {
  rscript <- file.path(R.home("bin"), "Rscript")
  logs <- file.path(dir, sprintf("shard-%d-of-%d.log", seq_len(n) - 1L, n))
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  lines <- c(sprintf("%s %s --shard %d/%d --out %s --shards %s >%s 2>&1 & p%d=$!", shQuote(rscript), shQuote(self),
                     seq_len(n) - 1L, n, shQuote(o$out), shQuote(dir), shQuote(logs), seq_len(n) - 1L),
             "status=0",
             sprintf("wait $p%d || { echo \"shard %d of %d failed:\" >&2; cat %s >&2; status=1; }", seq_len(n) - 1L,
                     seq_len(n) - 1L, n, shQuote(logs)),
             "exit $status")
  started <- proc.time()[["elapsed"]]
  status <- system2("bash", c("-c", shQuote(paste(lines, collapse = "\n"))))
  if (status != 0) stop("a shard failed", call. = FALSE)
  unlink(logs)
  proc.time()[["elapsed"]] - started
}

ok <- TRUE
if (o$mode == "full") {
  cohort <- prepareCohort(o$out, generator, o$samples, o$variants)
  results <- list()
  for (kind in cohortKinds$label) results[[kind]] <- scanRows(cohort, kind, 0L, cohort$variants - 1L, progress = TRUE)
  ok <- report(results, cohort, o$out)
} else if (o$mode == "cohort") {
  prepareCohort(o$out, generator, o$samples, o$variants)
  clearShards(o$shards)
} else if (o$mode == "shard") {
  if (!file.exists(file.path(o$out, "phenotype.tsv"))) prepareCohort(o$out, generator, o$samples, o$variants)
  runShard(readCohort(o$out), o$i, o$n, o$shards)
} else if (o$mode == "merge") {
  cohort <- readCohort(o$out)
  results <- mergeShards(o$shards, cohort)
  cat(sprintf("merged %d shards of each kind from %s\n", results[[1]]$shards, o$shards))
  ok <- report(results, cohort, o$out)
} else if (o$mode == "cores") {
  cohort <- prepareCohort(o$out, generator, o$samples, o$variants)
  clearShards(o$shards)
  # One process over every row first, through the same path, for the speed-up.
  single <- file.path(o$out, "shards-one-core")
  clearShards(single)
  one <- runShardProcesses(1L, single)
  clearShards(single)
  unlink(single, recursive = TRUE)
  wall <- runShardProcesses(o$cores, o$shards)
  results <- mergeShards(o$shards, cohort)
  cat(sprintf("%d shards on %d cores: %.2f s wall time; one core: %.2f s; speed-up %.2f\n", o$cores, o$cores,
              wall, one, one / wall))
  ok <- report(results, cohort, o$out)
}
if (!ok) quit(status = 1)
