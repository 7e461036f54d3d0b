# The scan's command line: a genome-wide association scan of a study's own
# genotype, phenotype and covariate files through tarvex::scan_variants, or,
# without --geno, of an example cohort written first (the demo). Whole, as a
# shard, as the merge of shards, or as k shards at once. bash tools/scan.sh
# --help prints the options (tools/scan/options.R). Exits with status 1 when
# the demo's checks fail, 2 on a bad command line.
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
top <- normalizePath(file.path(dirname(self), ".."))
for (part in c("options.R", "cohort.R", "plan.R", "shard.R", "report.R", "sem_mode.R")) source(file.path(top, "tools", "scan", part))

options(width = 160)
o <- parseScanArgs(commandArgs(trailingOnly = TRUE))
suppressPackageStartupMessages(library(tarvex))
generator <- file.path(top, "build", "plain", "tarvex-make-cohort")

# The demo's files, written when the mode needs them; a cohort of another
# size than asked for is refused rather than used.
cohort <- NULL
prepareDemo <- function() {
  samples <- if (is.null(o$samples)) 5000L else o$samples
  variants <- if (is.null(o$variants)) 20000L else o$variants
  cohort <<- readCohort(o$out)
  if (o$mode %in% c("full", "cohort", "cores")) {
    cohort <<- prepareCohort(o$out, generator, samples, variants)
  } else if (is.null(cohort) && o$mode %in% c("shard", "plan", "region")) {
    cohort <<- prepareCohort(o$out, generator, samples, variants)
  } else if (is.null(cohort)) {
    scanRefuse("%s holds no demo cohort: write one with bash tools/scan.sh --cohort --out %s", o$out, o$out)
  } else if ((!is.null(o$samples) && o$samples != cohort$samples) || (!is.null(o$variants) && o$variants != cohort$variants)) {
    scanRefuse("%s holds a demo cohort of %d samples x %d variants, not %d x %d: write that one first with --cohort (or use another --out)",
               o$out, cohort$samples, cohort$variants, samples, variants)
  }
  o$geno <<- demoGeno(o$out)
  o$pheno <<- file.path(o$out, "phenotype.txt")
  o$covar <<- file.path(o$out, "covariates.txt")
}

# The shard files and plans in dir, and any left half-written.
clearShards <- function(dir) {
  unlink(list.files(dir, pattern = "^shard-([0-9]+-of-[0-9]+|plan-[0-9]+)\\.tsv(\\..*part)?$", full.names = TRUE))
}

scan <- function(parts = NULL, progress = FALSE) {
  scan_variants(o$geno, o$pheno, covar = o$covar, pheno_name = o$phenoName, covar_name = o$covarName,
                model = o$model, parts = parts, progress = progress)
}

partColumns <- c("file", "region", "first", "count")

# Runs shards 0..n-1 at once, one Rscript each, into dir; returns the wall seconds.
runShardProcesses <- function(n, dir) {
  rscript <- file.path(R.home("bin"), "Rscript")
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  logs <- file.path(dir, sprintf("shard-%d-of-%d.log", seq_len(n) - 1L, n))
  pass <- c("--out", o$out, "--shards", dir, if (!o$demo) c(rbind("--geno", o$geno), "--pheno", o$pheno),
            if (!o$demo && !is.null(o$covar)) c("--covar", o$covar), if (!is.null(o$phenoName)) c("--pheno-name", o$phenoName),
            if (!is.null(o$covarName)) c("--covar-name", paste(o$covarName, collapse = ",")),
            if (o$model != "auto") c("--model", o$model), if (!is.null(o$sem)) c("--sem", o$sem))
  lines <- c(sprintf("%s %s %s --shard %d/%d >%s 2>&1 & p%d=$!", shQuote(rscript), shQuote(self),
                     paste(shQuote(pass), collapse = " "), seq_len(n) - 1L, n, shQuote(logs), seq_len(n) - 1L),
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

run <- function() {
  if (o$demo) prepareDemo()
  if (!is.null(o$sem)) return(semMain(o, cohort, runShardProcesses))
  if (o$mode == "cohort") {
    clearShards(o$shards)
    return(TRUE)
  }
  if (o$mode == "plan") {
    plan <- readPlan(dirname(writePlan(o$shards, o$n, o)), o$n, o)
    p <- plan$parts
    cat(sprintf("shard plan of %d shards: %d parts, %d by region, %d by rows, %.0f variants -> %s\n", o$n, nrow(p),
                sum(!is.na(p$region)), sum(is.na(p$region)), sum(p$count), plan$path))
    return(TRUE)
  }
  if (o$mode == "shard") {
    plan <- ensurePlan(o$shards, o$n, o)
    mine <- plan$parts[plan$parts$shard == o$i, partColumns]
    r <- scan(parts = mine)
    path <- writeShard(o$shards, r, o, o$i, o$n, plan)
    cat(sprintf("shard %d of %d: %d rows in %d parts (%d by region): %.0f variants per second -> %s\n", o$i, o$n,
                nrow(r), nrow(mine), sum(!is.na(mine$region)), nrow(r) / attr(r, "timing")[["seconds"]], path))
    return(TRUE)
  }
  if (o$mode == "region") {
    parts <- regionParts(o$geno, o$region)
    absent <- attr(parts, "absent")
    if (nrow(parts) == 0) scanRefuse("no variant of %s lies in region %s", paste(o$geno, collapse = ", "), o$region$text)
    for (path in absent) cat(sprintf("%s: no variant in region %s\n", path, o$region$text))
    r <- scan(parts = parts[, partColumns], progress = TRUE)
    return(report(r, o$out, NULL))
  }
  if (o$mode == "full") {
    r <- scan(progress = TRUE)
    return(report(r, o$out, cohort))
  }
  if (o$mode == "merge") {
    r <- mergeShards(o$shards, o)
    cat(sprintf("merged %d shards from %s\n", attr(r, "shards"), o$shards))
  } else {
    clearShards(o$shards)
    writePlan(o$shards, o$cores, o)
    single <- file.path(o$out, "shards-one-core")
    clearShards(single)
    one <- runShardProcesses(1L, single)
    unlink(single, recursive = TRUE)
    wall <- runShardProcesses(o$cores, o$shards)
    r <- mergeShards(o$shards, o)
    cat(sprintf("%d shards on %d cores: %.2f s wall time; one core: %.2f s; speed-up %.2f\n", o$cores, o$cores, wall,
                one, one / wall))
  }
  report(r, o$out, cohort)
}

ok <- tryCatch(run(), error = function(e) {
  cat(sprintf("scan: %s\n", conditionMessage(e)), file = stderr())
  quit(status = 1)
})
if (!isTRUE(ok)) quit(status = 1)
