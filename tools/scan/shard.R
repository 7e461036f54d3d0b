# Scanning a range of rows of one file kind, and the shard files that carry
# such a range's results from a shard's process to the merge.

# Variants per loadRows call: about 500,000 values (4 MB of doubles; 100
# variants of 5,000 samples, 1 of 500,000), so that the provider's writes are
# still in the cache when the regression reads them.
chunkRowsFor <- function(samples) as.integer(max(1, min(500, 500000 %/% samples)))

# Rows [first, last] (0-based, last inclusive) of shard i of n over rows rows:
# n contiguous ranges whose sizes differ by at most one.
shardRange <- function(i, n, rows) {
  c(first = (i * rows) %/% n, last = ((i + 1) * rows) %/% n - 1)
}

progressBar <- function(label, done, total) {
  width <- 40
  filled <- round(width * done / total)
  cat(sprintf("\r%-5s [%s%s] %3d%%", label, strrep("=", filled), strrep(" ", width - filled),
              round(100 * done / total)), file = stderr())
  if (done == total) cat("\n", file = stderr())
}

# Loads rows first..last of one kind through the host in chunks and regresses
# the phenotype on each. Returns the per-variant results (row, SNP, CHR, BP,
# MAF, effect, se, p, n, kind), the seconds in all and in loadRows alone, and
# the provider's openings.
scanRows <- function(cohort, kind, first, last, progress = FALSE) {
  spec <- cohortKinds[cohortKinds$label == kind, ]
  path <- file.path(cohort$dir, spec$file)
  src <- Corvane::dataSource(spec$provider, Corvane::loadOptions(path), cohort$samples, sourceName = kind)
  on.exit(Corvane::closeSource(src))
  rows <- seq2(first, last)
  chunkRows <- chunkRowsFor(cohort$samples)
  starts <- rows[seq_len(length(rows)) %% chunkRows == 1L %% chunkRows]
  fits <- vector("list", length(starts))
  checkpoints <- vector("list", length(starts))
  loading <- 0
  started <- proc.time()[["elapsed"]]
  for (k in seq_along(starts)) {
    these <- starts[k]:min(starts[k] + chunkRows - 1L, last)
    before <- proc.time()[["elapsed"]]
    r <- Corvane::loadRows(src, these)
    loading <- loading + proc.time()[["elapsed"]] - before
    fits[[k]] <- fitColumns(r$values, cohort$y)
    checkpoints[[k]] <- r$checkpoint
    if (progress) progressBar(kind, max(these) - first + 1L, length(rows))
  }
  seconds <- proc.time()[["elapsed"]] - started
  fit <- do.call(rbind, fits)
  cp <- do.call(rbind, checkpoints)
  fit <- if (is.null(fit)) {
    data.frame(effect = numeric(0), se = numeric(0), p = numeric(0), n = integer(0))
  } else {
    data.frame(effect = fit[, "effect"], se = fit[, "se"], p = fit[, "p"], n = as.integer(fit[, "n"]))
  }
  if (length(rows) == 0) {
    ids <- data.frame(SNP = character(0), CHR = character(0), BP = integer(0), stringsAsFactors = FALSE)
  } else if (spec$provider == "bgen") {
    ids <- data.frame(SNP = cp[, "SNP"], CHR = cp[, "CHR"], BP = as.integer(cp[, "BP"]), stringsAsFactors = FALSE)
  } else {
    at <- match(rows, cohort$info$row)
    ids <- data.frame(SNP = cohort$info$snp[at], CHR = cohort$info$chr[at], BP = cohort$info$bp[at],
                      stringsAsFactors = FALSE)
  }
  maf <- if (length(rows) > 0) as.numeric(cp[, "MAF"]) else numeric(0)
  results <- data.frame(row = rows, ids, MAF = maf, fit, kind = rep(kind, length(rows)), stringsAsFactors = FALSE)
  list(fit = results, seconds = seconds, loading = loading, opens = Corvane::openCount(src))
}

# Per-variant results as text, doubles with 17 significant digits so that
# reading them back gives the same bits.
resultTable <- function(f) {
  num <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
  data.frame(row = f$row, SNP = f$SNP, CHR = f$CHR, BP = f$BP, MAF = num(f$MAF), effect = num(f$effect),
             se = num(f$se), p = num(f$p), n = f$n, kind = f$kind, stringsAsFactors = FALSE)
}

# Every kind's results in one file, the same for a whole scan and a merge.
writeResults <- function(results, path) {
  table <- do.call(rbind, lapply(results, function(r) resultTable(r$fit)))
  write.table(table, path, sep = "\t", quote = FALSE, row.names = FALSE)
  invisible(path)
}

shardFileName <- function(kind, i, n) sprintf("%s-%d-of-%d.tsv", kind, i, n)

# Writes one kind's results of shard i of n. The first line records the range
# and the timings.
writeShard <- function(dir, scanned, kind, i, n, first, last) {
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  body <- resultTable(scanned$fit)
  path <- file.path(dir, shardFileName(kind, i, n))
  partial <- paste0(path, ".part")
  con <- file(partial, "w")
  writeLines(sprintf("# rows %d %d seconds %.6f loading %.6f openings %d", first, last, scanned$seconds,
                     scanned$loading, scanned$opens), con)
  write.table(body, con, sep = "\t", quote = FALSE, row.names = FALSE)
  close(con)
  # Renamed into place whole, so that the merge never sees half a shard.
  if (!file.rename(partial, path)) stop(sprintf("cannot write %s", path), call. = FALSE)
  invisible(path)
}

readShard <- function(path) {
  head <- strsplit(readLines(path, n = 1), " ")[[1]]
  if (length(head) != 10 || head[1] != "#" || head[2] != "rows") stop(sprintf("%s: not a shard file", path), call. = FALSE)
  body <- read.delim(path, comment.char = "#", stringsAsFactors = FALSE,
                     colClasses = c(row = "integer", SNP = "character", CHR = "character", BP = "integer",
                                    MAF = "numeric", effect = "numeric", se = "numeric", p = "numeric",
                                    n = "integer", kind = "character"))
  list(fit = body, first = as.integer(head[3]), last = as.integer(head[4]), seconds = as.numeric(head[6]),
       loading = as.numeric(head[8]), opens = as.integer(head[10]))
}

# Reads every shard file in dir and joins each kind's shards into one result
# in row order. Stops, naming the shard, when one is missing, duplicated or
# overlaps another, or when a file does not hold the range its name promises.
mergeShards <- function(dir, cohort) {
  files <- list.files(dir, pattern = "^[a-z]+-[0-9]+-of-[0-9]+\\.tsv$")
  if (length(files) == 0) stop(sprintf("no shard files in %s", dir), call. = FALSE)
  parts <- regmatches(files, regexec("^([a-z]+)-([0-9]+)-of-([0-9]+)\\.tsv$", files))
  shards <- data.frame(file = files, kind = vapply(parts, `[`, "", 2),
                       i = as.integer(vapply(parts, `[`, "", 3)), n = as.integer(vapply(parts, `[`, "", 4)),
                       stringsAsFactors = FALSE)
  unknown <- shards$file[!shards$kind %in% cohortKinds$label | shards$i >= shards$n]
  if (length(unknown) > 0) stop(sprintf("%s: not a shard of this scan", file.path(dir, unknown[1])), call. = FALSE)
  rows <- cohort$variants
  shards$first <- (shards$i * rows) %/% shards$n
  shards$last <- ((shards$i + 1) * rows) %/% shards$n - 1
  counts <- unique(shards$n)
  results <- list()
  for (kind in cohortKinds$label) {
    mine <- shards[shards$kind == kind, ]
    if (nrow(mine) == 0) {
      stop(sprintf("missing shard: no %s in %s", shardFileName(kind, 0, counts[1]), dir), call. = FALSE)
    }
    mine <- mine[order(mine$first, mine$last), ]
    covered <- -1
    coveredBy <- 0
    for (s in seq_len(nrow(mine))) {
      here <- mine[s, ]
      if (here$first > here$last) next
      if (here$first <= covered) {
        before <- mine[coveredBy, ]
        what <- if (before$first == here$first && before$last == here$last) "duplicated" else "overlapping"
        stop(sprintf("%s shard: %s (rows %d-%d) and %s (rows %d-%d)", what, file.path(dir, before$file),
                     before$first, before$last, file.path(dir, here$file), here$first, here$last), call. = FALSE)
      }
      if (here$first > covered + 1) stop(missingShard(dir, kind, mine, covered + 1, here$first - 1, rows), call. = FALSE)
      covered <- here$last
      coveredBy <- s
    }
    if (covered < rows - 1) stop(missingShard(dir, kind, mine, covered + 1, rows - 1, rows), call. = FALSE)
    read <- lapply(file.path(dir, mine$file), readShard)
    for (s in seq_along(read)) {
      r <- read[[s]]
      if (r$first != mine$first[s] || r$last != mine$last[s] || !identical(r$fit$row, seq2(mine$first[s], mine$last[s])) ||
          any(r$fit$kind != kind)) {
        stop(sprintf("%s: holds rows %d-%d of %s, not its shard's rows %d-%d of %s", file.path(dir, mine$file[s]),
                     r$first, r$last, paste(unique(r$fit$kind), collapse = ","), mine$first[s], mine$last[s], kind),
             call. = FALSE)
      }
    }
    fit <- do.call(rbind, lapply(read, `[[`, "fit"))
    rownames(fit) <- NULL
    results[[kind]] <- list(fit = fit, seconds = sum(vapply(read, `[[`, 0, "seconds")),
                            loading = sum(vapply(read, `[[`, 0, "loading")),
                            opens = sum(vapply(read, `[[`, 0L, "opens")), shards = nrow(mine))
  }
  results
}

seq2 <- function(first, last) if (last >= first) as.integer(first:last) else integer(0)

# The message for rows first..last of kind that no shard holds: the missing
# file's name when the kind's shards share one count.
missingShard <- function(dir, kind, mine, first, last, rows) {
  n <- unique(mine$n)
  if (length(n) == 1) {
    gone <- which(vapply(seq_len(n) - 1L, function(i) {
      r <- shardRange(i, n, rows)
      r[["first"]] <= last && r[["last"]] >= first && r[["last"]] >= r[["first"]]
    }, TRUE)) - 1L
    return(sprintf("missing shard: %s (rows %d-%d)", paste(file.path(dir, shardFileName(kind, gone, n)), collapse = ", "),
                   first, last))
  }
  sprintf("missing shard: no shard of %s holds rows %d-%d in %s", kind, first, last, dir)
}
