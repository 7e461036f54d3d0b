# Shard plans: where the n shards of a scan cut each genotype file. Each
# file is cut into n ranges of nearly equal variant counts, every boundary
# between two positions (never between variants that share one) and at every
# change of chromosome, so that each range is a list of regions
# "chr:from-to" that select exactly its rows. A shard opens each of its
# regions alone (for BGEN one keyed query of the .bgi, whatever the index's
# size). A file whose rows a region cannot select as one run (positions not
# sorted within a chromosome, a chromosome in two runs, a variant without a
# whole-number position) and a VCF or BCF file, which opens at a row and not
# by region, are cut into ranges of rows instead, and the plan says why.
#
# The plan file, shard-plan-<n>.tsv in the shard directory:
#   # tarvex shard plan: <n> shards
#   # origin geno <path> size <bytes> mtime <seconds> samples <count>   (one per --geno file, in order)
#   # rows <path>: <why the file is cut into ranges of rows>             (for each such file)
#   shard<TAB>file<TAB>region<TAB>first<TAB>count                         (a header, then one line per part;
#                                                                          region "-" for a range of rows)
#   # end <parts> parts
# Each file's parts follow each other from row 0 to its last row: every
# variant lies in exactly one part of one shard.

planName <- function(n) sprintf("shard-plan-%d.tsv", n)

planFail <- function(fmt, ...) stop(sprintf(fmt, ...), call. = FALSE)

# Why rows of this chromosome and position list cannot be cut into regions,
# or NULL when they can.
unsortedReason <- function(chr, pos) {
  N <- length(chr)
  if (N == 0) return(NULL)
  k <- which(is.na(pos))
  if (length(k)) return(sprintf("row %d has no whole-number position", k[1] - 1))
  k <- which(is.na(chr) | !nzchar(chr) | grepl("[[:space:]]", chr))
  if (length(k)) return(sprintf("row %d has no chromosome name a region can give", k[1] - 1))
  runs <- rle(chr)
  again <- which(duplicated(runs$values))
  if (length(again)) {
    starts <- cumsum(c(0, runs$lengths))
    c1 <- runs$values[again[1]]
    return(sprintf("chromosome %s returns at row %d after other chromosomes (from row %d)", c1,
                   starts[again[1]], starts[match(c1, runs$values)]))
  }
  down <- which(chr[-1] == chr[-N] & pos[-1] < pos[-N])
  if (length(down)) {
    return(sprintf("its positions are not sorted within chromosome %s (row %d at %d follows row %d at %d)",
                   chr[down[1]], down[1], pos[down[1] + 1], down[1] - 1, pos[down[1]]))
  }
  NULL
}

# Shard s's range of N rows cut into n: rows floor(sN/n) to floor((s+1)N/n) - 1.
rowBounds <- function(N, n) (seq(0, n) * N) %/% n

# The parts of one file's rows (chromosome and position of each, in row
# order) for n shards: a data frame shard, region, first, count, with the
# attribute "rows" saying why the file is cut by rows (NULL when by region).
planPositions <- function(chr, pos, n) {
  N <- length(chr)
  why <- unsortedReason(chr, pos)
  if (!is.null(why)) return(planRows(N, n, why))
  # A boundary b (0-based: rows b-1 and b on either side) is allowed where
  # the position or the chromosome changes; each cut goes to the allowed
  # boundary nearest its equal share, the lower one on a tie, so the cuts
  # stay in order.
  allowed <- c(0, which(chr[-1] != chr[-N] | pos[-1] != pos[-N]), N)
  target <- rowBounds(N, n)[-c(1, n + 1)]
  below <- allowed[findInterval(target, allowed)]
  above <- allowed[pmin(findInterval(target, allowed) + 1, length(allowed))]
  bounds <- c(0, ifelse(target - below <= above - target, below, above), N)
  # Parts: the stretches between the shards' bounds and the chromosome
  # changes; each belongs to the last shard whose range starts at or before
  # it (shards with an empty range start where the next one does).
  cuts <- sort(unique(c(bounds, which(chr[-1] != chr[-N]))))
  from <- cuts[-length(cuts)]
  to <- cuts[-1]
  data.frame(shard = findInterval(from, bounds) - 1L, region = sprintf("%s:%d-%d", chr[from + 1], pos[from + 1], pos[to]),
             first = from, count = to - from, stringsAsFactors = FALSE)
}

planRows <- function(N, n, why) {
  b <- rowBounds(N, n)
  keep <- b[-1] > b[-(n + 1)]
  parts <- data.frame(shard = (seq_len(n) - 1L)[keep], region = rep(NA_character_, sum(keep)), first = b[-(n + 1)][keep],
                      count = diff(b)[keep], stringsAsFactors = FALSE)
  attr(parts, "rows") <- why
  parts
}

# One genotype file's parts for n shards.
planFile <- function(path, n) {
  kind <- tarvex:::scanKindOf(path)
  if (kind$kind == "vcf") {
    return(planRows(tarvex:::scanVariantCount(path, kind), n, "a VCF or BCF file opens at a row, not by region"))
  }
  v <- tarvex:::scanVariantPositions(path, kind)
  count <- if (nrow(v) == 0) tarvex:::scanVariantCount(path, kind) else nrow(v)
  if (nrow(v) != count) return(planRows(count, n, "no .pvar or .bim beside it lists its variants"))
  planPositions(v$chromosome, v$position, n)
}

# The plan of every --geno file for n shards: parts (shard, file, region,
# first, count) in file order, and each file's reason for rows.
makePlan <- function(geno, n) {
  each <- lapply(geno, planFile, n = n)
  parts <- do.call(rbind, lapply(seq_along(geno), function(f) cbind(file = rep(geno[f], nrow(each[[f]])), each[[f]],
                                                                    stringsAsFactors = FALSE)))
  parts <- parts[, c("shard", "file", "region", "first", "count")]
  rows <- unlist(lapply(seq_along(geno), function(f) if (!is.null(attr(each[[f]], "rows"))) sprintf("%s: %s", geno[f], attr(each[[f]], "rows"))))
  list(n = n, parts = parts, rows = rows)
}

planLines <- function(plan, origin) {
  p <- plan$parts
  c(sprintf("# tarvex shard plan: %d shards", plan$n), paste("# origin", origin),
    if (length(plan$rows)) paste("# rows", plan$rows), "shard\tfile\tregion\tfirst\tcount",
    sprintf("%d\t%s\t%s\t%.0f\t%.0f", p$shard, p$file, ifelse(is.na(p$region), "-", p$region), p$first, p$count),
    sprintf("# end %d parts", nrow(p)))
}

# Writes the plan of n shards for the files of o into dir, whole: beside
# under a name of this process's own, then renamed into place, so that array
# tasks that write it at once never see half of one (and, computing it from
# the same files, write the same bytes).
writePlan <- function(dir, n, o) {
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  path <- file.path(dir, planName(n))
  partial <- sprintf("%s.%s-%d.part", path, Sys.info()[["nodename"]], Sys.getpid())
  writeLines(planLines(makePlan(o$geno, n), genoOrigin(o$geno)), partial)
  if (!file.rename(partial, path)) planFail("cannot write %s", path)
  invisible(path)
}

# Reads the plan of n shards in dir, refusing one that is cut short, damaged,
# or made from other genotype files than those of o. Returns its parts and
# its checksum (which each shard records).
readPlan <- function(dir, n, o) {
  path <- file.path(dir, planName(n))
  again <- sprintf("remove it and write it again (bash tools/scan.sh ... --shard-plan %d)", n)
  lines <- readLines(path, warn = FALSE)
  if (length(lines) < 3 || lines[1] != sprintf("# tarvex shard plan: %d shards", n)) {
    planFail("%s: not a shard plan of %d shards (its first line is '%s'): %s", path, n, substr(lines[1], 1, 60), again)
  }
  end <- regmatches(lines[length(lines)], regexec("^# end ([0-9]+) parts$", lines[length(lines)]))[[1]]
  body <- lines[!startsWith(lines, "#")]
  if (length(end) != 2 || as.integer(end[2]) != length(body) - 1 || body[1] != "shard\tfile\tregion\tfirst\tcount") {
    planFail("%s: cut short or damaged (it does not end with its '# end' line): %s", path, again)
  }
  origin <- sub("^# origin ", "", grep("^# origin ", lines, value = TRUE))
  now <- genoOrigin(o$geno)
  if (!identical(origin, now)) {
    theirs <- setdiff(origin, now)
    planFail("%s was made from other genotype files than those now present (it has '%s', now '%s'): %s", path,
             if (length(theirs)) theirs[1] else "fewer lines", if (length(setdiff(now, origin))) setdiff(now, origin)[1] else "fewer lines",
             again)
  }
  parts <- utils::read.delim(text = body, colClasses = c("integer", "character", "character", "numeric", "numeric"),
                             quote = "", na.strings = "-")
  bad <- is.na(parts$shard) | parts$shard < 0 | parts$shard >= n | !parts$file %in% o$geno | is.na(parts$first) |
    is.na(parts$count) | parts$count < 1
  # Each file's parts, in file order, follow each other from row 0.
  for (f in o$geno) {
    mine <- which(parts$file == f)
    expected <- c(0, cumsum(parts$count[mine]))[seq_along(mine)]
    bad[mine[parts$first[mine] != expected]] <- TRUE
  }
  if (any(bad)) planFail("%s: part line %d does not follow its file's parts (%s): %s", path, which(bad)[1], body[which(bad)[1] + 1], again)
  list(path = path, n = n, parts = parts, md5 = unname(tools::md5sum(path)))
}

# The plan of n shards in dir, written first when there is none.
ensurePlan <- function(dir, n, o) {
  if (!file.exists(file.path(dir, planName(n)))) writePlan(dir, n, o)
  readPlan(dir, n, o)
}

# A region "chr:from-to" as the providers read it (positions whole numbers
# from 0 to 4294967295, "," allowed between digits, from <= to): list(chr,
# from, to, text), or NULL for any other text.
parseRegion <- function(text) {
  m <- regmatches(text, regexec("^(.+):([0-9]|[0-9][0-9,]*[0-9])-([0-9]|[0-9][0-9,]*[0-9])$", text))[[1]]
  if (length(m) != 4) return(NULL)
  from <- as.numeric(gsub(",", "", m[3]))
  to <- as.numeric(gsub(",", "", m[4]))
  if (from > 4294967295 || to > 4294967295 || from > to) return(NULL)
  list(chr = m[2], from = from, to = to, text = sprintf("%s:%.0f-%.0f", m[2], from, to))
}

# The parts of a scan of one region of every file: per file the region's
# rows, which must be one run of rows; files without a variant there are
# left out (and named in `absent`).
regionParts <- function(geno, region) {
  parts <- data.frame(file = character(0), region = character(0), first = numeric(0), count = numeric(0))
  absent <- character(0)
  for (path in geno) {
    kind <- tarvex:::scanKindOf(path)
    v <- tarvex:::scanVariantPositions(path, kind)
    if (nrow(v) == 0) planFail("%s: no .pvar or .bim beside it lists its variants, so --region cannot choose among them", path)
    rows <- which(v$chromosome == region$chr & !is.na(v$position) & v$position >= region$from & v$position <= region$to) - 1
    if (length(rows) == 0) {
      absent <- c(absent, path)
      next
    }
    if (rows[length(rows)] - rows[1] + 1 != length(rows)) {
      planFail("%s: the variants in %s are not one run of rows (%s), so their rows are not those of a range: sort the file by position, or scan it whole",
               path, region$text, {
                 why <- unsortedReason(v$chromosome, v$position)
                 if (is.null(why)) "other variants lie between them" else why
               })
    }
    parts <- rbind(parts, data.frame(file = path, region = if (kind$kind == "vcf") NA_character_ else region$text,
                                     first = rows[1], count = length(rows), stringsAsFactors = FALSE))
  }
  attr(parts, "absent") <- absent
  parts
}
