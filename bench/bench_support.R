# What the R benchmarks (bench/r, bench/peers) share. Each script sources it
# first, from its own folder's parent:
#   source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
#                    "..", "bench_support.R"))

# The running script's path, as Rscript was given it.
bench_script <- function() sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))

# Unless TARVEX_BENCH_MALLOC=default, runs the script again with the glibc
# settings bench/peers.sh uses, which keep freed memory in the process (glibc
# reads them only when a process starts), and quits with that run's status.
# With `cores`, the run again is pinned to cores 0 to cores - 1 (taskset),
# whatever TARVEX_BENCH_MALLOC says; with `vsize` (in MiB), R starts with a
# vector heap of that size (R_VSIZE, read only when R starts), so that it
# collects garbage less often, and glibc keeps up to twice that when it is
# freed. In the run again this returns at once.
bench_keep_freed_memory <- function(cores = NULL, vsize = NULL) {
  if (Sys.getenv("TARVEX_BENCH_CHILD") != "") return(invisible())
  trim <- max(1024, 2 * if (is.null(vsize)) 0 else vsize) * 2^20
  tunables <- c(MALLOC_MMAP_THRESHOLD_ = "268435456", MALLOC_TRIM_THRESHOLD_ = format(trim, scientific = FALSE))
  keep <- Sys.getenv("TARVEX_BENCH_MALLOC") != "default" && Sys.getenv("MALLOC_TRIM_THRESHOLD_") == ""
  if (!keep && is.null(cores) && is.null(vsize)) return(invisible())
  env <- c("TARVEX_BENCH_CHILD=1", if (keep) paste0(names(tunables), "=", tunables),
           if (!is.null(vsize)) sprintf("R_VSIZE=%dM", as.integer(vsize)))
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- if (is.null(cores)) {
    system2(rscript, shQuote(bench_script()), env = env)
  } else {
    system2("taskset", c("-c", sprintf("0-%d", cores - 1L), rscript, shQuote(bench_script())), env = env)
  }
  quit(save = "no", status = status)
}

# The peers' folders from the command line: COHORT_DIR must exist, WORK_DIR
# is made; both as absolute paths. Also makes bigsnpr's reader of text files,
# which asks parallelly for the core count when it loads, count mc.cores
# only: that keeps it from running SLURM's scontrol and the like, and makes
# it use one thread.
bench_peer_folders <- function(cohortArg, workArg) {
  cohort <- normalizePath(cohortArg, mustWork = TRUE)
  dir.create(workArg, recursive = TRUE, showWarnings = FALSE)
  options(parallelly.availableCores.methods = "mc.cores", mc.cores = 1L)
  list(cohort = cohort, work = normalizePath(workArg))
}

# A progress line on stderr, printf-style, so that stdout keeps the results.
say <- function(...) cat(sprintf(...), "\n", sep = "", file = stderr())
