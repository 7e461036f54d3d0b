# Installs the peers, BEDMatrix and bigsnpr (and bigstatsr, whose
# big_univLinReg and big_univLogReg the scan is compared with), with what they need from CRAN
# into a private library; does nothing for packages already there.
#
#   Rscript bench/peers/install.R LIBRARY
# Exits non-zero, naming the package, if either peer cannot be loaded after.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1) stop("usage: Rscript bench/peers/install.R LIBRARY")
lib <- args[[1]]
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
options(repos = c(CRAN = "https://cloud.r-project.org"))
# snp_readBGEN reads the .bgi through RSQLite and dbplyr, which bigsnpr only suggests.
peers <- c("BEDMatrix", "bigsnpr", "bigstatsr", "RSQLite", "dbplyr")
loads <- function(p) {
  # In a fresh process, so that a half-installed package is not hidden by a
  # namespace this process already loaded.
  # Counting mc.cores only keeps parallelly from running SLURM's tools on load.
  code <- sprintf(paste(".libPaths(c('%s', .libPaths()))",
                        "options(parallelly.availableCores.methods = 'mc.cores', mc.cores = 1L)",
                        "suppressMessages(loadNamespace('%s'))", sep = "; "), lib, p)
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = FALSE, stderr = FALSE) == 0
}
missing <- peers[!vapply(peers, loads, logical(1))]
if (length(missing) > 0) {
  message("installing ", paste(missing, collapse = ", "), " and their dependencies into ", lib)
  if (Sys.getenv("MAKEFLAGS") == "") Sys.setenv(MAKEFLAGS = "-j2")
  install.packages(missing, lib = lib, Ncpus = 4L,
                   dependencies = c("Depends", "Imports", "LinkingTo"))
  broken <- peers[!vapply(peers, loads, logical(1))]
  if (length(broken) > 0) {
    message("peers.sh: cannot install ", paste(broken, collapse = ", "), " from CRAN into ", lib)
    quit(status = 1)
  }
}
for (p in peers) message(p, " ", as.character(packageVersion(p)))
