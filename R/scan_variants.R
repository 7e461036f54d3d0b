# The genome-wide scan: y ~ 1 + covariates + g for every variant g of one or
# more genotype files, linear or logistic, over the samples with a phenotype,
# every covariate and a value for that variant. Documented in
# man/scan_variants.Rd; tools/scan.R is its command line.
scan_variants <- function(geno, pheno, covar = NULL, pheno_name = NULL, covar_name = NULL,
                          model = c("auto", "linear", "logistic"), shard = NULL, progress = FALSE,
                          quiet = FALSE, sem = NULL, sem_missing = c("listwise", "fiml"), sem_results = NULL,
                          parts = NULL) {
  model <- match.arg(model)
  if (!is.null(sem)) {
    if (!is.null(parts)) stop("parts does not go with sem: a SEM scan takes whole chunks of rows (shard)", call. = FALSE)
    if (!is.null(pheno_name) || !is.null(covar_name)) {
      stop("pheno_name and covar_name do not go with sem: the model names the variables it uses", call. = FALSE)
    }
    return(semScanVariants(geno, pheno, covar, sem, match.arg(sem_missing), shard, sem_results, progress, quiet))
  }
  if (!is.character(geno) || length(geno) == 0 || anyNA(geno)) stop("geno must name one or more genotype files", call. = FALSE)
  kinds <- lapply(geno, scanKindOf)
  say <- function(...) if (!quiet) message(sprintf(...))

  ph <- readSampleTable(pheno, "phenotype")
  if (is.null(pheno_name)) {
    if (ncol(ph$table) == 0) scanFail(pheno, "no phenotype column after the sample IDs")
    pheno_name <- names(ph$table)[1]
  }
  y <- phenotypeValues(ph, pheno_name)
  names(y) <- ph$iid
  cv <- NULL
  if (!is.null(covar)) {
    cv <- readSampleTable(covar, "covariate")
    if (is.null(covar_name)) covar_name <- names(cv$table)
    cm <- covariateMatrix(cv, covar_name)
    rownames(cm) <- cv$iid
  } else if (!is.null(covar_name)) {
    stop("covar_name needs a covariate file (covar)", call. = FALSE)
  }

  # Which model: from the phenotype's values unless asked.
  present <- y[!is.na(y)]
  values <- sort(unique(present))
  binary <- length(values) == 2 && (all(values == c(0, 1)) || all(values == c(1, 2)))
  if (model == "auto") model <- if (binary) "logistic" else "linear"
  if (model == "logistic") {
    if (!all(present %in% c(0, 1)) && !all(present %in% c(1, 2))) {
      scanFail(pheno, "phenotype '%s' is not binary (0/1, or 1/2 as PLINK codes controls and cases), so it cannot be logistic",
               pheno_name)
    }
    if (all(present %in% c(1, 2))) y <- y - 1
    say("model: logistic (phenotype '%s' holds only %s)", pheno_name,
        if (all(values %in% c(1, 2))) "1 and 2, PLINK's controls and cases" else "0 and 1")
  } else {
    say("model: linear (phenotype '%s'%s)", pheno_name, if (binary) ", binary but asked for linear" else " is quantitative")
  }

  # The samples of each file: in the genotype file, with a phenotype and with
  # every covariate; their covariate basis and model.
  prepared <- lapply(seq_along(geno), function(f) {
    path <- geno[f]
    ids <- scanSampleList(path, kinds[[f]])
    withPheno <- ph$iid[!is.na(y)]
    usable <- withPheno
    if (!is.null(cv)) usable <- intersect(usable, cv$iid[stats::complete.cases(cm)])
    used <- ids[ids %in% usable]
    if (!any(ids %in% ph$iid)) {
      stop(sprintf("%s and %s have no sample in common (IIDs such as '%s' and '%s')", path, pheno, ids[1], ph$iid[1]),
           call. = FALSE)
    }
    say("%s: %d samples in the genotype file, %d in %s (%d with a value)%s; %d used",
        path, length(ids), length(ph$iid), basename(pheno), length(withPheno),
        if (is.null(cv)) "" else sprintf(", %d in %s with every covariate", sum(stats::complete.cases(cm)), basename(covar)),
        length(used))
    C <- if (is.null(cv)) matrix(numeric(0), length(used), 0) else cm[match(used, cv$iid), , drop = FALSE]
    if (length(used) < ncol(C) + 2) {
      scanFail(pheno, "%d samples left after matching with %s, fewer than %d (the %d covariates + 2)", length(used), path,
               ncol(C) + 2, ncol(C))
    }
    list(path = path, kind = kinds[[f]], ids = ids, used = used, q = covariateBasisChecked(C, covar, length(used)),
         y = unname(y[used]))
  })

  # What to scan: the given parts, or the rows of every file in turn (a
  # shard: its range of that sequence). Only the latter counts each file's
  # variants, which for a BGEN file is a query over its whole index.
  rows <- NULL
  if (is.null(parts)) {
    counts <- vapply(prepared, function(p) scanVariantCount(p$path, p$kind), 0)
    first <- 0
    last <- sum(counts) - 1
    if (!is.null(shard)) {
      first <- (shard[1] * sum(counts)) %/% shard[2]
      last <- ((shard[1] + 1) * sum(counts)) %/% shard[2] - 1
    }
    rows <- c(first = first, last = last, total = sum(counts))
    parts <- scanRowParts(geno, counts, first, last)
  } else {
    if (!is.null(shard)) stop("shard and parts do not go together: parts names the rows to scan", call. = FALSE)
    parts <- scanCheckedParts(parts, geno)
  }
  status <- .Call(tarvex_scan_status_texts)
  results <- list()
  timing <- c(seconds = 0, loading = 0, openings = 0)
  done <- 0
  bar <- scanProgress(progress, sum(parts$count))
  for (k in seq_len(nrow(parts))) {
    if (parts$count[k] == 0) next
    p <- prepared[[match(parts$file[k], geno)]]
    r <- scanFileRows(p, model, parts$region[k], parts$first[k], parts$count[k], status, function(j) bar(done + j))
    done <- done + parts$count[k]
    timing <- timing + attr(r, "timing")
    results[[length(results) + 1]] <- r
  }
  out <- if (length(results) > 0) do.call(rbind, results) else scanEmptyResult()
  rownames(out) <- NULL
  attr(out, "model") <- model
  attr(out, "samples") <- vapply(prepared, function(p) length(p$used), 0)
  attr(out, "timing") <- timing
  if (!is.null(rows)) attr(out, "rows") <- rows
  out
}

# Rows first..last of the files' rows in turn (counts: each file's), as one
# part per file they reach: a range of the file's rows, without a region.
scanRowParts <- function(geno, counts, first, last) {
  start <- c(0, cumsum(counts))[seq_along(counts)]
  lo <- pmax(first, start) - start
  hi <- pmin(last, start + counts - 1) - start
  keep <- hi >= lo
  data.frame(file = geno[keep], region = rep(NA_character_, sum(keep)), first = lo[keep], count = (hi - lo + 1)[keep],
             stringsAsFactors = FALSE)
}

# The parts a caller gives, checked: a data frame with columns file (one of
# geno), region (a text "chr:from-to" for the providers, or NA for a range
# of rows), first (the part's first row in the whole file, from 0) and count.
scanCheckedParts <- function(parts, geno) {
  need <- c("file", "region", "first", "count")
  if (!is.data.frame(parts) || !all(need %in% names(parts))) {
    stop("parts must be a data frame with columns file, region, first and count", call. = FALSE)
  }
  whole <- function(x) is.numeric(x) && !anyNA(x) && all(x >= 0 & x == floor(x))
  if (!is.character(parts$file) || anyNA(match(parts$file, geno))) {
    stop("parts$file must name files of geno", call. = FALSE)
  }
  if (!(is.character(parts$region) || all(is.na(parts$region)))) stop("parts$region must be texts or NA", call. = FALSE)
  if (!whole(parts$first) || !whole(parts$count)) stop("parts$first and parts$count must be whole numbers from 0", call. = FALSE)
  parts$region <- as.character(parts$region)
  parts
}

# An orthonormal basis of [1, covariates] over the used samples; refuses a
# constant covariate and covariates of which one is a combination of others.
covariateBasisChecked <- function(C, covar, n) {
  if (ncol(C) > 0) {
    constant <- which(apply(C, 2, function(v) all(v == v[1])))
    if (length(constant) > 0) {
      scanFail(covar, "covariate '%s' is constant over the %d samples used", colnames(C)[constant[1]], n)
    }
  }
  X <- cbind(1, C)
  d <- qr(X, tol = 1e-7)
  if (d$rank < ncol(X)) {
    gone <- c("the intercept", colnames(C))[d$pivot[(d$rank + 1):ncol(X)]]
    scanFail(covar, "covariates are collinear over the %d samples used: '%s' is a combination of the others", n, gone[1])
  }
  qr.Q(d)
}

scanVariantCount <- function(path, kind) {
  src <- Corvane::dataSource(kind$provider, Corvane::loadOptions(path, samples = 1L), 1L, sourceName = kind$kind)
  on.exit(Corvane::closeSource(src))
  # A provider opens its file, and so knows the count, at the first load.
  Corvane::loadRow(src, 0L)
  Corvane::numVariants(src)
}

scanEmptyResult <- function() {
  data.frame(chromosome = character(0), base_pair_location = integer(0), effect_allele = character(0),
             other_allele = character(0), effect_allele_frequency = numeric(0), beta = numeric(0),
             standard_error = numeric(0), p_value = numeric(0), neg_log_10_p_value = numeric(0),
             variant_id = character(0), n = integer(0), file = character(0), row = integer(0),
             reason = character(0), stringsAsFactors = FALSE)
}

# One part of one prepared file, in chunks of about 500,000 values, as
# summary statistics: rows first..first+count-1 (0-based) of the whole file,
# read as a range of rows, or, given a region, as the region's rows, which
# must be those rows (the region is opened alone, so that a BGEN file's
# opening is one keyed query of its index, not a walk over all of it).
scanFileRows <- function(p, model, region, first, count, status, tick) {
  n <- length(p$used)
  byRegion <- !is.na(region)
  options <- Corvane::loadOptions(p$path, samples = p$used, region = if (byRegion) region else NULL)
  src <- Corvane::dataSource(p$kind$provider, options, n, sourceName = p$kind$kind)
  on.exit(Corvane::closeSource(src))
  fitter <- .Call(tarvex_scan_model, model, p$q, p$y)
  chunk <- as.integer(max(1, min(500, 500000 %/% max(1, n))))
  lo <- if (byRegion) 0 else first
  hi <- lo + count - 1
  starts <- seq(lo, hi, by = chunk)
  fits <- vector("list", length(starts))
  cps <- vector("list", length(starts))
  loading <- 0
  started <- proc.time()[["elapsed"]]
  for (k in seq_along(starts)) {
    rows <- starts[k]:min(starts[k] + chunk - 1, hi)
    before <- proc.time()[["elapsed"]]
    r <- Corvane::loadRows(src, rows)
    loading <- loading + proc.time()[["elapsed"]] - before
    if (k == 1 && byRegion && Corvane::numVariants(src) != count) {
      scanFail(p$path, "region %s holds %.0f variants, not the %.0f of rows %.0f-%.0f it stands for: the file has changed since its parts were planned; plan them again",
               region, Corvane::numVariants(src), count, first, first + count - 1)
    }
    fits[[k]] <- .Call(tarvex_scan_fit, fitter, r$values)
    cps[[k]] <- r$checkpoint
    tick(max(rows) - lo + 1)
  }
  seconds <- proc.time()[["elapsed"]] - started
  fit <- do.call(rbind, fits)
  cp <- do.call(rbind, cps)
  column <- function(name) if (name %in% colnames(cp)) unname(cp[, name]) else rep(NA_character_, nrow(fit))
  out <- data.frame(chromosome = column("CHR"), base_pair_location = as.integer(column("BP")),
                    effect_allele = column(p$kind$counted), other_allele = column(p$kind$other),
                    effect_allele_frequency = fit[, 5], beta = fit[, 1], standard_error = fit[, 2],
                    stringsAsFactors = FALSE)
  logp <- scanLogP(fit[, 1] / fit[, 2], fit[, 3], model)
  out$p_value <- exp(logp)
  out$neg_log_10_p_value <- -logp / log(10)
  out$variant_id <- column("SNP")
  out$n <- as.integer(fit[, 4])
  out$file <- basename(p$path)
  out$row <- as.integer(first + seq_len(count) - 1)
  out$reason <- ifelse(fit[, 6] == 0, NA_character_, status[fit[, 6] + 1])
  attr(out, "timing") <- c(seconds = seconds, loading = loading, openings = Corvane::openCount(src))
  out
}

# Natural log of the two-sided p-value of a t (linear: df degrees of freedom)
# or z (logistic, Wald) statistic, kept where the p-value itself would round
# to 0.
scanLogP <- function(stat, df, model) {
  a <- -abs(stat)
  if (model == "linear") log(2) + stats::pt(a, df, log.p = TRUE) else log(2) + stats::pnorm(a, log.p = TRUE)
}

# A progress callback: on a terminal a bar redrawn in place, elsewhere one
# line each time another 10% is done; nothing when progress is FALSE.
scanProgress <- function(progress, total) {
  if (!isTRUE(progress) || total == 0) return(function(done) invisible())
  terminal <- isatty(stderr())
  shown <- -1
  started <- proc.time()[["elapsed"]]
  function(done) {
    if (terminal) {
      width <- 40
      filled <- round(width * done / total)
      cat(sprintf("\r[%s%s] %3d%% of %d variants", strrep("=", filled), strrep(" ", width - filled),
                  floor(100 * done / total), total), file = stderr())
      if (done == total) cat("\n", file = stderr())
    } else {
      tenth <- floor(10 * done / total)
      if (tenth > shown) {
        shown <<- tenth
        if (tenth > 0) {
          cat(sprintf("%3d%% of %d variants, %.1f s\n", 10 * tenth, total, proc.time()[["elapsed"]] - started),
              file = stderr())
        }
      }
    }
  }
}
