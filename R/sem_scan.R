# The SEM scan over a study's files: scan_variants(sem = ) and the command
# line's --sem. The phenotype and covariate files are read as the regression
# scan reads them (by IID, NA and -9 missing in the phenotype file, text
# covariates as indicator columns, here named "name_level"), the model's
# variables are taken from their columns, and every variant of the genotype
# files is loaded through the host a chunk at a time and fitted (semEngine).
# Results grow chunk by chunk in a results file with a checkpoint beside it,
# so that a killed scan run again continues where it stopped.

# The model's text: sem is lavaan syntax, or the path of a file holding it.
semModelText <- function(sem) {
  if (!is.character(sem) || length(sem) != 1 || is.na(sem) || !nzchar(sem)) {
    stop("sem must be a model in lavaan syntax, or the path of a file holding one", call. = FALSE)
  }
  if (grepl("~", sem, fixed = TRUE)) return(sem)
  if (!file.exists(sem)) {
    stop(sprintf("%s: no such model file (and no model: lavaan's syntax has ~, =~ or ~~ in every relation)", sem), call. = FALSE)
  }
  paste(readLines(sem, warn = FALSE), collapse = "\n")
}

# Everything a SEM scan of these files is computed from, before any variant
# is loaded: per genotype file its samples, their model data and engine; the
# chunks of rows over all files in scan order; the lines that identify the
# inputs. Prints the sample counts unless quiet.
semPlan <- function(geno, pheno, covar = NULL, sem, missing = c("listwise", "fiml"), indices = semFitIndexNames,
                    quiet = FALSE) {
  missing <- match.arg(missing)
  if (!is.character(geno) || length(geno) == 0 || anyNA(geno)) stop("geno must name one or more genotype files", call. = FALSE)
  say <- function(...) if (!quiet) message(sprintf(...))
  model <- semModelText(sem)
  kinds <- lapply(geno, scanKindOf)
  ph <- readSampleTable(pheno, "phenotype")
  cv <- if (is.null(covar)) NULL else readSampleTable(covar, "covariate")
  cm <- NULL
  if (!is.null(cv)) {
    cm <- covariateMatrix(cv, names(cv$table))
    colnames(cm) <- gsub("=", "_", colnames(cm), fixed = TRUE)
  }
  observed <- setdiff(semObserved(model), "snp")
  columns <- lapply(stats::setNames(observed, observed), function(v) {
    if (v %in% names(ph$table)) return(list(iid = ph$iid, value = phenotypeValues(ph, v)))
    if (!is.null(cm) && v %in% colnames(cm)) return(list(iid = cv$iid, value = unname(cm[, v])))
    stop(sprintf("the model's variable %s is not a column of %s (%s)%s", v, pheno, paste(names(ph$table), collapse = ", "),
                 if (is.null(cm)) " and no covariate file was given" else
                   sprintf(" nor of %s (%s)", covar, paste(colnames(cm), collapse = ", "))), call. = FALSE)
  })
  files <- lapply(seq_along(geno), function(f) {
    path <- geno[f]
    ids <- scanSampleList(path, kinds[[f]])
    present <- Reduce(`&`, lapply(columns, function(col) ids %in% col$iid), rep(TRUE, length(ids)))
    if (!any(present)) {
      stop(sprintf("%s and the phenotype or covariate files have no sample in common (IIDs such as '%s' and '%s')", path,
                   ids[1], ph$iid[1]), call. = FALSE)
    }
    values <- vapply(columns, function(col) col$value[match(ids, col$iid)], numeric(length(ids)))
    values <- matrix(values, length(ids), dimnames = list(NULL, observed))
    keep <- present & if (missing == "listwise") stats::complete.cases(values) else rowSums(!is.na(values)) > 0
    say("%s: %d samples in the genotype file, %d with %s of the model's variables; %d used", path, length(ids),
        sum(present), if (missing == "listwise") "every one" else "any", sum(keep))
    if (sum(keep) < 3) stop(sprintf("%s: %d samples left for the model, too few to fit it", path, sum(keep)), call. = FALSE)
    data <- as.data.frame(values[keep, , drop = FALSE])
    list(path = path, kind = kinds[[f]], used = ids[keep], samples = length(ids),
         engine = semEngine(model, data, missing = missing, indices = indices),
         variants = scanVariantCount(path, kinds[[f]]))
  })
  chunks <- do.call(rbind, lapply(seq_along(files), function(f) {
    count <- files[[f]]$variants
    if (count == 0) return(NULL)
    size <- semChunkRows(length(files[[f]]$used))
    first <- seq(0, count - 1, by = size)
    data.frame(file = f, first = first, last = pmin(first + size - 1, count - 1))
  }))
  if (is.null(chunks)) chunks <- data.frame(file = integer(0), first = numeric(0), last = numeric(0))
  md5 <- function(path) if (is.null(path)) "none" else unname(tools::md5sum(path))
  origin <- c(semEngineKey(files[[1]]$engine),
              vapply(files, function(p) {
                info <- file.info(p$path)
                sprintf("geno %s size %.0f mtime %.6f samples %d used %s", p$path, info$size, as.numeric(info$mtime),
                        p$samples, semRunKey(p$used))
              }, ""),
              sprintf("pheno %s md5 %s covar %s md5 %s", pheno, md5(pheno), if (is.null(covar)) "none" else covar,
                      md5(covar)))
  list(model = model, files = files, chunks = chunks, origin = origin)
}

# Variants per chunk: at most 100 (a chunk's first variant is fitted from
# lavaan's own start values, the others from their predecessor's estimates)
# and at most 20 million loaded values.
semChunkRows <- function(samples) as.integer(max(1, min(100, 2e7 %/% max(1, samples))))

# The chunks (indices into plan$chunks) of shard i of n: whole chunks, so that
# every chunk is fitted as in a scan without shards.
semShardChunks <- function(plan, i, n) {
  K <- nrow(plan$chunks)
  seq_len(K)[seq_len(K) > (i * K) %/% n & seq_len(K) <= ((i + 1) * K) %/% n]
}

semShardKey <- function(plan, mine, i, n) {
  semRunKey(plan$origin, sprintf("shard %d of %d", i, n),
            paste(plan$chunks$file[mine], plan$chunks$first[mine], plan$chunks$last[mine]))
}

# Runs shard i of n (whole: 0 of 1) of a plan into the results file, resuming
# from its checkpoint. Returns the shard's results (a data.frame: the
# variant's chromosome, base_pair_location, effect_allele (the allele the
# values count), other_allele, effect_allele_frequency (over the samples
# fitted), variant_id, file and row, then semResultNames), with attributes
# timing (loading, fitting seconds and fits of this run), resumedAt (chunks
# done before this run) and chunks.
semRun <- function(plan, results, i = 0L, n = 1L, progress = FALSE, quiet = FALSE) {
  mine <- semShardChunks(plan, i, n)
  chunks <- plan$chunks[mine, , drop = FALSE]
  sources <- list()
  on.exit(for (src in sources) Corvane::closeSource(src), add = TRUE)
  source <- function(f) {
    if (is.null(sources[[as.character(f)]])) {
      p <- plan$files[[f]]
      sources[[as.character(f)]] <<- Corvane::dataSource(p$kind$provider, Corvane::loadOptions(p$path, samples = p$used),
                                                         length(p$used), sourceName = p$kind$kind)
    }
    sources[[as.character(f)]]
  }
  total <- sum(chunks$last - chunks$first + 1)
  bar <- scanProgress(progress, total)
  done <- 0
  work <- function(k) {
    f <- chunks$file[k]
    p <- plan$files[[f]]
    load <- function(rows) {
      r <- Corvane::loadRows(source(f), rows)
      cp <- r$checkpoint
      column <- function(name) if (name %in% colnames(cp)) unname(cp[, name]) else rep(NA_character_, length(rows))
      list(values = r$values,
           ids = data.frame(chromosome = column("CHR"), base_pair_location = suppressWarnings(as.integer(column("BP"))),
                            effect_allele = column(p$kind$counted), other_allele = column(p$kind$other),
                            effect_allele_frequency = colMeans(r$values, na.rm = TRUE) / 2, variant_id = column("SNP"),
                            file = basename(p$path), row = as.integer(rows), stringsAsFactors = FALSE))
    }
    table <- semFitChunk(p$engine, seq(chunks$first[k], chunks$last[k]), load)
    done <<- done + nrow(table)
    bar(done)
    table
  }
  run <- semScanChunks(chunks, work, results, semShardKey(plan, mine, i, n))
  out <- if (nrow(chunks) > 0) semReadResults(results) else semEmptyResults(plan)
  if (!quiet && run$fits > 0) {
    message(sprintf("%d fits in %.1f s: %.1f fits per second (loading %.2f s of it)%s", run$fits,
                    run$fitting + run$loading, run$fits / (run$fitting + run$loading), run$loading,
                    if (run$resumedAt > 0) sprintf("; resumed after %d of %d chunks", run$resumedAt, nrow(chunks)) else ""))
  }
  attr(out, "timing") <- c(loading = run$loading, fitting = run$fitting, fits = run$fits)
  attr(out, "resumedAt") <- run$resumedAt
  attr(out, "chunks") <- nrow(chunks)
  out
}

semIdClasses <- c(chromosome = "character", base_pair_location = "integer", effect_allele = "character",
                  other_allele = "character", effect_allele_frequency = "numeric", variant_id = "character",
                  file = "character", row = "integer")

semEmptyResults <- function(plan) {
  columns <- c(names(semIdClasses), semResultNames(plan$files[[1]]$engine))
  as.data.frame(stats::setNames(replicate(length(columns), numeric(0), simplify = FALSE), columns), check.names = FALSE)
}

# The shard files of a SEM scan in dir: results "sem-shard-<i>-of-<n>.tsv"
# with their checkpoints beside them.
semShardName <- function(i, n) sprintf("sem-shard-%d-of-%d.tsv", i, n)

# Joins the shards in dir of a plan into one result, equal to a scan without
# shards. Refuses, naming the shard, one that is missing, unfinished or
# computed from other files, model or options.
semMergeShards <- function(plan, dir) {
  files <- list.files(dir, pattern = "^sem-shard-[0-9]+-of-[0-9]+\\.tsv$")
  if (length(files) == 0) stop(sprintf("no SEM shard files (sem-shard-<i>-of-<n>.tsv) in %s", dir), call. = FALSE)
  n <- unique(as.integer(sub("^sem-shard-[0-9]+-of-([0-9]+)\\.tsv$", "\\1", files)))
  if (length(n) != 1) {
    stop(sprintf("%s holds SEM shards of %s shards each: keep the shards of one run", dir, paste(sort(n), collapse = " and ")),
         call. = FALSE)
  }
  parts <- lapply(seq_len(n) - 1L, function(i) {
    path <- file.path(dir, semShardName(i, n))
    checkpoint <- semCheckpointPath(path)
    again <- sprintf("run shard %d/%d again (it continues where it stopped)", i, n)
    if (!file.exists(checkpoint)) stop(sprintf("missing SEM shard: %s (%s)", path, again), call. = FALSE)
    fields <- semCheckpointFields(checkpoint, path)
    mine <- semShardChunks(plan, i, n)
    if (fields$key != semShardKey(plan, mine, i, n)) {
      stop(sprintf("%s was computed from other files, model or options than those now present: run shard %d/%d again after deleting it and %s",
                   path, i, n, checkpoint), call. = FALSE)
    }
    if (fields$done < fields$total) {
      stop(sprintf("%s is unfinished (%d of %d chunks): %s", path, fields$done, fields$total, again), call. = FALSE)
    }
    if (length(mine) == 0) return(NULL)
    if (file.size(path) != fields$bytes) stop(sprintf("%s does not hold what its checkpoint records: %s", path, again), call. = FALSE)
    part <- semReadResults(path)
    chunks <- plan$chunks[mine, , drop = FALSE]
    rows <- unlist(lapply(seq_len(nrow(chunks)), function(k) seq(chunks$first[k], chunks$last[k])))
    files <- rep(vapply(plan$files[chunks$file], function(p) basename(p$path), ""), chunks$last - chunks$first + 1)
    if (!identical(as.numeric(part$row), as.numeric(rows)) || !identical(part$file, unname(files))) {
      stop(sprintf("%s does not hold the rows of its chunks: delete it and %s, then run shard %d/%d again", path, checkpoint,
                   i, n), call. = FALSE)
    }
    part
  })
  out <- do.call(rbind, parts)
  if (is.null(out)) out <- semEmptyResults(plan)
  rownames(out) <- NULL
  attr(out, "shards") <- n
  out
}

# scan_variants(sem = ): the plan and the run of one shard (shard = c(i, n))
# or of everything. results: the results file (its checkpoint beside it), kept
# so that a killed run continues; NULL for a temporary one.
semScanVariants <- function(geno, pheno, covar, sem, missing, shard, results, progress, quiet) {
  plan <- semPlan(geno, pheno, covar, sem, missing = missing, quiet = quiet)
  if (is.null(results)) {
    results <- tempfile("tarvex-sem-", fileext = ".tsv")
    on.exit(unlink(c(results, semCheckpointPath(results))))
  }
  if (is.null(shard)) shard <- c(0L, 1L)
  semRun(plan, results, shard[1], shard[2], progress = progress, quiet = quiet)
}

# Writes a SEM scan's results (from semRun or semMergeShards) as a results
# file of the same form as semRun's.
semWriteResults <- function(r, path) {
  partial <- paste0(path, ".tmp")
  writeLines(semResultLines(r, header = TRUE), partial)
  if (!file.rename(partial, path)) stop(sprintf("cannot write %s", path), call. = FALSE)
  invisible(path)
}

# The natural log of the two-sided p-value of z, kept where the p-value itself
# rounds to 0.
semLogP <- function(z) log(2) + stats::pnorm(-abs(z), log.p = TRUE)
