# Shards of a scan and their merge. A shard file carries the results of its
# parts of the shard plan (tools/scan/plan.R) and what they were computed
# from (its origin and the plan's checksum); the merge joins the shards only
# when every one has the origin of the files now present and the plan now
# present, each holds exactly its parts' rows, and each row is a variant of
# the variant list with values the scan can write.

shardName <- function(i, n) sprintf("shard-%d-of-%d.tsv", i, n)
shardPattern <- "^shard-([0-9]+)-of-([0-9]+)\\.tsv$"

# What a scan's results depend on: each genotype file's size and
# modification time and sample count, the phenotype's and the covariates'
# checksums, and the options. One line each.
scanOrigin <- function(o) {
  sum <- function(path) if (is.null(path)) "none" else unname(tools::md5sum(path))
  c(genoOrigin(o$geno), sprintf("pheno %s md5 %s", o$pheno, sum(o$pheno)), sprintf("covar %s md5 %s", if (is.null(o$covar)) "none" else o$covar, sum(o$covar)),
    sprintf("options pheno-name=%s covar-name=%s model=%s", if (is.null(o$phenoName)) "" else o$phenoName,
            paste(o$covarName, collapse = ","), o$model))
}

# The genotype files' part of the origin (all a shard plan depends on).
genoOrigin <- function(geno) {
  unname(vapply(geno, function(path) {
    info <- file.info(path)
    samples <- length(tarvex:::scanSampleList(path, tarvex:::scanKindOf(path)))
    sprintf("geno %s size %.0f mtime %.6f samples %d", path, info$size, as.numeric(info$mtime), samples)
  }, ""))
}

# Results as text: doubles with 17 significant digits, so that reading them
# back gives the same bits, and the whole scan and a merge write the same bytes.
resultText <- function(r) {
  num <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
  data.frame(chromosome = r$chromosome, base_pair_location = r$base_pair_location, effect_allele = r$effect_allele,
             other_allele = r$other_allele, effect_allele_frequency = num(r$effect_allele_frequency),
             beta = num(r$beta), standard_error = num(r$standard_error), p_value = num(r$p_value),
             neg_log_10_p_value = num(r$neg_log_10_p_value), variant_id = r$variant_id, n = r$n, file = r$file,
             row = r$row, reason = r$reason, stringsAsFactors = FALSE)
}

resultClasses <- c(chromosome = "character", base_pair_location = "integer", effect_allele = "character",
                   other_allele = "character", effect_allele_frequency = "numeric", beta = "numeric",
                   standard_error = "numeric", p_value = "numeric", neg_log_10_p_value = "numeric",
                   variant_id = "character", n = "integer", file = "character", row = "integer", reason = "character")

writeShard <- function(dir, r, o, i, n, plan) {
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  path <- file.path(dir, shardName(i, n))
  partial <- paste0(path, ".part")
  con <- file(partial, "w")
  t <- attr(r, "timing")
  writeLines(c(sprintf("# tarvex scan shard %d of %d: %d rows, plan %s md5 %s", i, n, nrow(r), basename(plan$path), plan$md5),
               paste("# origin", scanOrigin(o)),
               sprintf("# samples %s", paste(attr(r, "samples"), collapse = " ")),
               sprintf("# timing seconds %.6f loading %.6f openings %d", t[["seconds"]], t[["loading"]], t[["openings"]])), con)
  utils::write.table(resultText(r), con, sep = "\t", quote = FALSE, row.names = FALSE, na = "NA")
  writeLines(sprintf("# end %d rows", nrow(r)), con)
  close(con)
  # Renamed into place whole, so that the merge never sees half a shard.
  if (!file.rename(partial, path)) stop(sprintf("cannot write %s", path), call. = FALSE)
  invisible(path)
}

mergeFail <- function(fmt, ...) stop(sprintf(fmt, ...), call. = FALSE)

# Reads one shard file, refusing one that is empty, cut short or not a shard.
readShard <- function(path, i, n) {
  again <- sprintf("run shard %d/%d again", i, n)
  lines <- readLines(path, warn = FALSE)
  if (length(lines) == 0) mergeFail("%s: empty, not a shard file (%s)", path, again)
  head <- regmatches(lines[1], regexec("^# tarvex scan shard ([0-9]+) of ([0-9]+): ([0-9]+) rows, plan (.*) md5 ([0-9a-f]+)$", lines[1]))[[1]]
  if (length(head) != 6) mergeFail("%s: not a shard file (its first line is '%s'; %s)", path, substr(lines[1], 1, 60), again)
  end <- regmatches(lines[length(lines)], regexec("^# end ([0-9]+) rows$", lines[length(lines)]))[[1]]
  origin <- sub("^# origin ", "", grep("^# origin ", lines, value = TRUE))
  timing <- strsplit(grep("^# timing ", lines, value = TRUE)[1], " ")[[1]]
  used <- as.numeric(strsplit(sub("^# samples ", "", grep("^# samples ", lines, value = TRUE)[1]), " ")[[1]])
  body <- lines[!startsWith(lines, "#")]
  if (length(end) != 2 || as.integer(end[2]) != length(body) - 1 || is.na(timing[1]) || anyNA(used)) {
    mergeFail("%s: cut short (it does not end with its '# end' line; %s)", path, again)
  }
  table <- utils::read.delim(text = body, colClasses = resultClasses, na.strings = "NA", quote = "")
  if (!identical(names(table), names(resultClasses))) mergeFail("%s: its columns are not a scan's (%s)", path, again)
  table$reason[table$reason == "NA"] <- NA
  list(path = path, named = c(i, n), i = as.integer(head[2]), n = as.integer(head[3]), rows = as.numeric(head[4]),
       plan = head[5], md5 = head[6], origin = origin, results = table, samples = used,
       timing = c(seconds = as.numeric(timing[4]), loading = as.numeric(timing[6]), openings = as.numeric(timing[8])))
}

# SNP, CHR and BP of every variant of the genotype files, in scan order,
# read through the providers with one sample.
variantList <- function(geno) {
  do.call(rbind, lapply(geno, function(path) {
    kind <- tarvex:::scanKindOf(path)
    src <- Corvane::dataSource(kind$provider, Corvane::loadOptions(path, samples = 1L), 1L, sourceName = kind$kind)
    on.exit(Corvane::closeSource(src))
    count <- tarvex:::scanVariantCount(path, kind)
    cps <- lapply(split(seq_len(count) - 1L, (seq_len(count) - 1L) %/% 10000L), function(rows) Corvane::loadRows(src, rows)$checkpoint)
    cp <- do.call(rbind, cps)
    column <- function(name) if (!is.null(cp) && name %in% colnames(cp)) unname(cp[, name]) else rep(NA_character_, count)
    data.frame(file = rep(basename(path), count), row = seq_len(count) - 1L, SNP = column("SNP"), CHR = column("CHR"),
               BP = suppressWarnings(as.integer(column("BP"))), stringsAsFactors = FALSE)
  }))
}

# Refuses, naming the shard and the row, a value the scan cannot have written.
checkShardValues <- function(s, variants, samples) {
  r <- s$results
  at <- s$at
  where <- function(k) sprintf("%s: row %d of %s (%s)", s$path, r$row[k], r$file[k], if (is.na(r$variant_id[k])) "no id" else r$variant_id[k])
  # what: the fault's text, or a function of the first faulty row giving it.
  bad <- function(test, what) {
    k <- which(test)
    if (length(k) > 0) {
      mergeFail("%s %s: the scan cannot have written this shard; run it again", where(k[1]), if (is.function(what)) what(k[1]) else what)
    }
  }
  same <- function(a, b) (is.na(a) & is.na(b)) | (!is.na(a) & !is.na(b) & a == b)
  bad(r$file != variants$file[at] | r$row != variants$row[at], "is not the variant the shard's rows hold there")
  bad(!same(r$variant_id, variants$SNP[at]), function(k) sprintf("names SNP '%s', the variant list '%s'", r$variant_id[k], variants$SNP[at[k]]))
  bad(!same(r$chromosome, variants$CHR[at]), function(k) sprintf("names CHR '%s', the variant list '%s'", r$chromosome[k], variants$CHR[at[k]]))
  bad(!same(r$base_pair_location, variants$BP[at]), "has another BP than the variant list")
  estimated <- is.na(r$reason)
  bad(estimated & (is.na(r$beta) | is.na(r$standard_error) | is.na(r$p_value) | is.na(r$neg_log_10_p_value)),
      "has a missing estimate without a reason")
  bad(!estimated & !(is.na(r$beta) & is.na(r$p_value)), "has an estimate beside a reason")
  bad(estimated & !(is.finite(r$beta) & r$standard_error > 0 & is.finite(r$standard_error)), "has an impossible beta or standard error")
  bad(estimated & !(r$p_value >= 0 & r$p_value <= 1 & r$neg_log_10_p_value >= 0), "has a p-value outside [0, 1]")
  bad(is.na(r$n) | r$n < 0 | r$n > samples[match(r$file, basename(names(samples)))], "has a sample count the file cannot have")
  bad(!is.na(r$effect_allele_frequency) & !(r$effect_allele_frequency >= 0 & r$effect_allele_frequency <= 1),
      "has an allele frequency outside [0, 1]")
}

# Joins the shards in dir into one result, in scan order, after every check.
mergeShards <- function(dir, o) {
  files <- list.files(dir, pattern = shardPattern)
  if (length(files) == 0) mergeFail("no shard files (%s) in %s", sub("0-of-1", "<i>-of-<n>", shardName(0, 1)), dir)
  parts <- regmatches(files, regexec(shardPattern, files))
  i <- as.integer(vapply(parts, `[`, "", 2))
  n <- as.integer(vapply(parts, `[`, "", 3))
  if (any(is.na(i) | is.na(n) | i >= n)) mergeFail("%s: not a shard of this scan", file.path(dir, files[is.na(i) | is.na(n) | i >= n][1]))
  origin <- scanOrigin(o)
  read <- lapply(seq_along(files), function(k) readShard(file.path(dir, files[k]), i[k], n[k]))
  for (s in read) {
    if (!identical(s$origin, origin)) {
      theirs <- setdiff(s$origin, origin)
      now <- setdiff(origin, s$origin)
      mergeFail("%s was computed from other files or options than those now present (it has '%s', now '%s'): run it again or remove it",
                s$path, if (length(theirs)) theirs[1] else "fewer lines", if (length(now)) now[1] else "fewer lines")
    }
    if (s$i != s$named[1] || s$n != s$named[2]) {
      mergeFail("%s: holds shard %d of %d, not its name's shard %d of %d", s$path, s$i, s$n, s$named[1], s$named[2])
    }
  }
  if (length(unique(n)) > 1) {
    mergeFail("%s holds shards of %s shards each (such as %s and %s): keep the shards of one plan", dir,
              paste(sort(unique(n)), collapse = " and "), files[match(min(n), n)], files[match(max(n), n)])
  }
  n <- n[1]
  if (!file.exists(file.path(dir, planName(n)))) {
    mergeFail("%s holds shards of a plan of %d shards but not the plan, %s: run the shards again (the first writes it)", dir, n, planName(n))
  }
  plan <- readPlan(dir, n, o)
  seen <- integer(0)
  for (s in read) {
    if (s$i %in% seen) {
      before <- read[[which(vapply(read, `[[`, 0L, "i") == s$i)[1]]]
      mergeFail("duplicated shard: %s and %s both hold shard %d of %d", before$path, s$path, s$i, n)
    }
    seen <- c(seen, s$i)
    if (s$plan != basename(plan$path) || s$md5 != plan$md5) {
      mergeFail("%s was made from another shard plan than %s (its plan's checksum %s, the plan's %s): run it again or remove it",
                s$path, plan$path, s$md5, plan$md5)
    }
  }
  gone <- setdiff(seq_len(n) - 1L, seen)
  if (length(gone)) {
    mergeFail("missing shard: %s (%s)", paste(file.path(dir, shardName(gone, n)), collapse = ", "), partsText(plan$parts, gone))
  }
  # Each shard must hold its parts' rows, in order: the variant list's index
  # of each.
  variants <- variantList(o$geno)
  start <- match(basename(o$geno), variants$file) - 1
  for (k in seq_along(read)) {
    s <- read[[k]]
    mine <- plan$parts[plan$parts$shard == s$i, ]
    at <- unlist(lapply(seq_len(nrow(mine)), function(j) {
      start[match(mine$file[j], o$geno)] + mine$first[j] + seq_len(mine$count[j])
    }))
    if (is.null(at)) at <- integer(0)
    if (nrow(s$results) != length(at) || s$rows != length(at)) {
      mergeFail("%s: holds %d rows, not the %d of its parts of %s (%s)", s$path, nrow(s$results), length(at), plan$path,
                partsText(plan$parts, s$i))
    }
    read[[k]]$at <- at
  }
  if (any(is.na(start)) || sum(plan$parts$count) != nrow(variants) ||
      any(vapply(o$geno, function(f) sum(plan$parts$count[plan$parts$file == f]), 0) != table(factor(variants$file, unique(basename(o$geno)))))) {
    mergeFail("%s: its parts do not hold every variant of the genotype files once: remove it and run the shards again", plan$path)
  }
  samples <- vapply(o$geno, function(p) length(tarvex:::scanSampleList(p, tarvex:::scanKindOf(p))), 0)
  for (s in read) checkShardValues(s, variants, samples)
  out <- do.call(rbind, lapply(read, `[[`, "results"))
  out <- out[order(unlist(lapply(read, `[[`, "at"))), ]
  rownames(out) <- NULL
  attr(out, "timing") <- Reduce(`+`, lapply(read, `[[`, "timing"))
  attr(out, "shards") <- n
  attr(out, "samples") <- read[[1]]$samples
  out
}

# The rows of shards `which` of a plan, for messages: "cohort.pgen rows
# 0-99, cohort.bgen rows 0-99" (a shard's parts of one file follow each other).
partsText <- function(parts, which) {
  mine <- parts[parts$shard %in% which, ]
  if (nrow(mine) == 0) return("no rows")
  key <- paste(mine$shard, mine$file)
  first <- tapply(mine$first, key, min)[unique(key)]
  last <- tapply(mine$first + mine$count - 1, key, max)[unique(key)]
  paste(sprintf("%s rows %.0f-%.0f", basename(mine$file[!duplicated(key)]), first, last), collapse = ", ")
}
