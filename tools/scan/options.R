# The scan's command line: its options, checked before anything runs. Every
# refusal says what is wrong and exits with status 2.

scanUsage <- "usage: bash tools/scan.sh [--geno FILE ...] [--pheno FILE] [options]

  --geno FILE         a .pgen, .bed or .bgen file (repeat for one file per
                      chromosome: all are scanned in turn into one result)
  --pheno FILE        phenotype file: header FID IID ..., #FID IID ... or IID ...;
                      NA and -9 are missing
  --pheno-name NAME   the phenotype column (default: the first after the IDs)
  --covar FILE        covariate file of the same form (text columns become indicators)
  --covar-name A,B    the covariate columns (default: all)
  --model M           linear or logistic (default: logistic for a 0/1 or 1/2
                      phenotype, else linear)
  --out DIR           where results.tsv.gz and the plots go (default demo-out)
  --shard i/n         scan shard i (from 0) of n into OUT/shards/, by the shard
                      plan of n there (written first when there is none)
  --shard-plan n      only write the shard plan of n shards (shard-plan-<n>.tsv
                      in OUT/shards/): each file cut into n ranges of nearly
                      equal variant counts, at positions (before a job array)
  --region C:F-T      scan only chromosome C from position F to T (both
                      included; e.g. 1:10,000-20,000), in every --geno file
                      that holds variants there
  --merge             join the shards in OUT/shards/ and report as a whole scan
  --cores k           run k shards at once as separate processes, then merge
                      (at most the machine's cores unless --force-cores)
  --shards DIR        where shard files go (default OUT/shards)
  --sem MODEL.lav     one structural equation model per variant instead: lavaan
                      syntax, the variant's column named snp, the other variables
                      columns of the phenotype and covariate files (docs/sem.md);
                      results in OUT/sem-results.tsv, resumed when run again
  --help              this text

Without --geno the demo runs: it writes an example cohort to OUT (cohort.pgen,
.bed and .bgen, phenotype.txt, covariates.txt) and scans it the same way.
  --cohort            only write the demo cohort (before shards run on a cluster)
  --samples N, --variants N   the demo cohort's size (default 5000 and 20000)
"

scanRefuse <- function(fmt, ...) {
  cat(sprintf(paste0("scan: ", fmt, "\n"), ...), "(bash tools/scan.sh --help prints the usage)\n", sep = "",
      file = stderr())
  quit(status = 2)
}

# A whole number from lowest to 2^31 - 1, or a refusal naming the option.
wholeNumber <- function(value, what, lowest = 1) {
  ok <- grepl("^[0-9]+$", value) && nchar(value) <= 10 && as.numeric(value) <= .Machine$integer.max &&
    as.numeric(value) >= lowest
  if (!ok) scanRefuse("%s must be a whole number from %d to %d, not '%s'", what, lowest, .Machine$integer.max, value)
  as.integer(value)
}

parseScanArgs <- function(args) {
  o <- list(mode = "full", geno = character(0), pheno = NULL, phenoName = NULL, covar = NULL, covarName = NULL,
            model = "auto", out = "demo-out", shards = NULL, samples = NULL, variants = NULL, forceCores = FALSE,
            sem = NULL, semMissing = "listwise")
  k <- 1
  setMode <- function(a, mode) {
    if (o$mode != "full") scanRefuse("%s and %s do not go together", a, o$modeOption)
    o$modeOption <<- a
    mode
  }
  while (k <= length(args)) {
    a <- args[k]
    takes <- c("--geno", "--pheno", "--pheno-name", "--covar", "--covar-name", "--model", "--out", "--shard",
               "--cores", "--shards", "--samples", "--variants", "--sem", "--shard-plan", "--region")
    if (a %in% takes) {
      if (k + 1 > length(args) || startsWith(args[k + 1], "--")) scanRefuse("%s needs a value", a)
      v <- args[k + 1]
      k <- k + 1
    }
    if (a == "--help" || a == "-h") {
      cat(scanUsage)
      quit(status = 0)
    } else if (a == "--geno") {
      o$geno <- c(o$geno, v)
    } else if (a == "--pheno") {
      o$pheno <- v
    } else if (a == "--pheno-name") {
      o$phenoName <- v
    } else if (a == "--covar") {
      o$covar <- v
    } else if (a == "--covar-name") {
      o$covarName <- strsplit(v, ",", fixed = TRUE)[[1]]
      if (length(o$covarName) == 0 || any(!nzchar(o$covarName))) scanRefuse("--covar-name takes names separated by commas, not '%s'", v)
    } else if (a == "--model") {
      if (!v %in% c("linear", "logistic")) scanRefuse("--model must be linear or logistic, not '%s'", v)
      o$model <- v
    } else if (a == "--out") {
      o$out <- v
    } else if (a == "--shards") {
      o$shards <- v
    } else if (a == "--samples") {
      o$samples <- wholeNumber(v, "--samples", 50)
    } else if (a == "--variants") {
      o$variants <- wholeNumber(v, "--variants", 200)
    } else if (a == "--shard") {
      o$mode <- setMode(a, "shard")
      m <- regmatches(v, regexec("^([0-9]+)/([0-9]+)$", v))[[1]]
      if (length(m) != 3) scanRefuse("--shard takes i/n (shard i, from 0, of n), not '%s'", v)
      o$n <- wholeNumber(m[3], "the shard count n of --shard i/n")
      o$i <- wholeNumber(m[2], "the shard number i of --shard i/n", 0)
      if (o$i >= o$n) scanRefuse("shard %d of %d does not exist (shards count from 0 to %d)", o$i, o$n, o$n - 1)
    } else if (a == "--shard-plan") {
      o$mode <- setMode(a, "plan")
      o$n <- wholeNumber(v, "--shard-plan (the shard count n)")
    } else if (a == "--region") {
      o$mode <- setMode(a, "region")
      o$region <- parseRegion(v)
      if (is.null(o$region)) {
        scanRefuse("--region takes chr:from-to, positions whole numbers from 0 to 4294967295 with from <= to (such as 1:10,000-20,000), not '%s'", v)
      }
    } else if (a == "--cores") {
      o$mode <- setMode(a, "cores")
      o$cores <- wholeNumber(v, "--cores")
    } else if (a == "--sem") {
      o$sem <- v
    } else if (a == "--force-cores") {
      o$forceCores <- TRUE
    } else if (a == "--merge") {
      o$mode <- setMode(a, "merge")
    } else if (a == "--cohort") {
      o$mode <- setMode(a, "cohort")
    } else if (startsWith(a, "-")) {
      scanRefuse("unknown option %s", a)
    } else {
      scanRefuse("unexpected argument '%s' (every value follows its option, for example --out %s)", a, a)
    }
    k <- k + 1
  }
  o$demo <- length(o$geno) == 0
  if (o$demo) {
    if (!is.null(o$pheno)) scanRefuse("--pheno needs --geno (without --geno the demo scans its own files)")
    if (!is.null(o$covar)) scanRefuse("--covar needs --geno (without --geno the demo scans its own files)")
  } else {
    if (is.null(o$pheno)) scanRefuse("--geno needs --pheno, the phenotype file")
    if (!is.null(o$samples) || !is.null(o$variants)) scanRefuse("--samples and --variants size the demo cohort; they do not go with --geno")
    if (o$mode == "cohort") scanRefuse("--cohort writes the demo cohort; it does not go with --geno")
    for (path in c(o$geno, o$pheno, o$covar)) if (!file.exists(path)) scanRefuse("%s: no such file", path)
  }
  if (!is.null(o$covarName) && is.null(o$covar) && !o$demo) scanRefuse("--covar-name needs --covar")
  if (!is.null(o$sem)) {
    if (!file.exists(o$sem)) scanRefuse("%s: no such model file (--sem takes a file of lavaan syntax)", o$sem)
    if (o$mode %in% c("plan", "region")) scanRefuse("%s does not go with --sem: a SEM scan cuts its shards by rows", o$modeOption)
    given <- c("--pheno-name", "--covar-name", "--model")[c(!is.null(o$phenoName), !is.null(o$covarName), o$model != "auto")]
    if (length(given)) scanRefuse("%s does not go with --sem: the model names the variables it uses", given[1])
  }
  if (o$mode == "cores") {
    machine <- parallel::detectCores()
    if (o$cores > machine && !o$forceCores) {
      scanRefuse("--cores %d is more than this machine's %d cores (add --force-cores to run that many anyway)", o$cores, machine)
    }
  }
  if (is.null(o$shards)) o$shards <- file.path(o$out, "shards")
  o
}
