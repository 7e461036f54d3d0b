# The files a scan reads besides the genotypes: the phenotype and covariate
# tables, and each genotype file's sample list, found through one table of
# file kinds.

# One row per kind of genotype file: the name pattern that picks it, the
# provider that reads it, the checkpoint naming the allele its values count
# and the other allele, and how its sample list is read. A new provider is
# one row here (and, when its sample list is read another way, one reader in
# scanSampleList).
scanKinds <- data.frame(
  pattern = c("\\.pgen$", "\\.bed$", "\\.bgen$", "\\.vcf\\.gz$", "\\.vcf$", "\\.bcf$"),
  kind = c("pgen", "bed", "bgen", "vcf", "vcf", "vcf"),
  provider = c("pgen", "pgen", "bgen", "vcf", "vcf", "vcf"),
  counted = c("A1", "A1", "A2", "A1", "A1", "A1"),
  other = c("A2", "A2", "A1", "A2", "A2", "A2"),
  samples = c("plink", "plink", "bgen", "vcf", "vcf", "vcf"),
  stringsAsFactors = FALSE)

# The row of scanKinds for a genotype file's name; refuses any other name.
scanKindOf <- function(path) {
  hit <- which(vapply(scanKinds$pattern, grepl, TRUE, x = path, ignore.case = TRUE))
  if (length(hit) != 1) {
    stop(sprintf("%s: not a genotype file the scan reads (its name must end in %s)", path,
                 paste(sub("\\$$", "", gsub("\\\\", "", scanKinds$pattern)), collapse = ", ")), call. = FALSE)
  }
  scanKinds[hit, ]
}

scanFail <- function(path, fmt, ...) stop(sprintf(paste0("%s: ", fmt), path, ...), call. = FALSE)

# Splits whitespace-separated lines into fields.
scanFields <- function(lines) strsplit(trimws(lines), "[ \t]+")

# Reads a table of samples (a phenotype or covariate file): a header line
# "FID IID ...", "#FID IID ..." or "IID ..." (or "#IID ..."), then one line
# per sample with as many fields. Returns a data.frame of IIDs and the other
# columns as text; refuses a missing header, a line of another length and a
# repeated IID.
readSampleTable <- function(path, what) {
  if (!file.exists(path)) scanFail(path, "no such %s file", what)
  lines <- readLines(path, warn = FALSE)
  keep <- nzchar(trimws(lines))
  number <- which(keep)
  lines <- lines[keep]
  if (length(lines) == 0) scanFail(path, "the %s file is empty", what)
  header <- scanFields(lines[1])[[1]]
  first <- sub("^#", "", header[1])
  idColumn <- if (first == "FID" && length(header) >= 2 && header[2] == "IID") 2L else if (first == "IID") 1L else 0L
  if (idColumn == 0L) {
    scanFail(path, "line %d must be a header beginning FID IID, #FID IID or IID, not '%s'", number[1],
             substr(lines[1], 1, 60))
  }
  names <- header[-seq_len(idColumn)]
  fields <- scanFields(lines[-1])
  widths <- lengths(fields)
  wrong <- which(widths != length(header))
  if (length(wrong) > 0) {
    scanFail(path, "line %d has %d fields, its header %d", number[wrong[1] + 1], widths[wrong[1]], length(header))
  }
  cells <- matrix(unlist(fields, use.names = FALSE), ncol = length(header), byrow = TRUE)
  iid <- cells[, idColumn]
  again <- which(duplicated(iid))
  if (length(again) > 0) {
    firstSeen <- match(iid[again[1]], iid)
    scanFail(path, "IID '%s' appears twice (lines %d and %d)", iid[again[1]], number[firstSeen + 1], number[again[1] + 1])
  }
  table <- as.data.frame(cells[, -seq_len(idColumn), drop = FALSE], stringsAsFactors = FALSE)
  names(table) <- names
  list(path = path, iid = iid, table = table, lines = number[-1])
}

# The column of a sample table that a name picks; refuses an absent name.
sampleColumn <- function(st, name, what) {
  if (!name %in% names(st$table)) {
    scanFail(st$path, "no %s column '%s' (its columns: %s)", what, name,
             if (ncol(st$table) > 0) paste(names(st$table), collapse = ", ") else "none besides the IDs")
  }
  st$table[[name]]
}

# The phenotype's values as numbers: NA and -9 are missing; refuses any other
# text, naming the line.
phenotypeValues <- function(st, name) {
  text <- sampleColumn(st, name, "phenotype")
  text[text %in% c("NA", "-9")] <- NA
  value <- suppressWarnings(as.numeric(text))
  bad <- which(is.na(value) & !is.na(text))
  if (length(bad) > 0) scanFail(st$path, "phenotype '%s' is not numeric (line %d: '%s')", name, st$lines[bad[1]], text[bad[1]])
  value
}

# The covariates as a numeric matrix over the table's samples: numeric
# columns as they are, a column with any other text (NA aside) as indicator
# columns "name=level" for each level but the first in sorted order.
covariateMatrix <- function(st, names) {
  columns <- list()
  for (name in names) {
    text <- sampleColumn(st, name, "covariate")
    text[text == "NA"] <- NA
    value <- suppressWarnings(as.numeric(text))
    if (all(is.na(value) == is.na(text))) {
      columns[[name]] <- value
    } else {
      levels <- sort(unique(text[!is.na(text)]))
      for (level in levels[-1]) columns[[paste0(name, "=", level)]] <- ifelse(is.na(text), NA, as.numeric(text == level))
      if (length(levels) == 1) columns[[name]] <- ifelse(is.na(text), NA, 1)
    }
  }
  if (length(columns) == 0) return(matrix(numeric(0), nrow(st$table), 0))
  do.call(cbind, columns)
}

# A genotype file's sample IIDs in file order.
scanSampleList <- function(path, kind) {
  if (kind$samples == "plink") {
    stem <- sub("\\.[^.]*$", "", path)
    psam <- paste0(stem, ".psam")
    fam <- paste0(stem, ".fam")
    if (kind$kind == "pgen" && file.exists(psam)) return(plinkSampleIds(psam, TRUE))
    if (file.exists(fam)) return(plinkSampleIds(fam, FALSE))
    scanFail(path, "no sample list beside it (%s%s): the scan matches samples by IID",
             if (kind$kind == "pgen") paste0(basename(psam), " or ") else "", basename(fam))
  }
  if (kind$samples == "vcf") return(vcfSampleIds(path))
  bgenSampleIds(path)
}

# The sample IDs of a VCF or BCF header, read by the reader the provider uses.
vcfSampleIds <- function(path) {
  listed <- .Call(tarvex_sample_ids, "vcf", path)
  if (inherits(listed, "corvaneFailure")) stop(as.character(listed), call. = FALSE)
  listed[[2]]
}

# The IIDs of a .psam (a "#FID IID" or "#IID" header names the columns;
# without one, the .fam's order) or of a .fam (column 2).
plinkSampleIds <- function(path, psam) {
  lines <- readLines(path, warn = FALSE)
  lines <- lines[nzchar(trimws(lines))]
  column <- 2L
  if (psam && length(lines) > 0 && startsWith(lines[1], "#")) {
    header <- scanFields(lines[1])[[1]]
    column <- match("IID", sub("^#", "", header))
    if (is.na(column)) scanFail(path, "its header line names no IID column")
    lines <- lines[-1]
  }
  fields <- scanFields(lines)
  short <- which(lengths(fields) < column)
  if (length(short) > 0) scanFail(path, "line %d has no IID (column %d)", short[1], column)
  vapply(fields, `[`, "", column)
}

# The sample identifiers of a BGEN file: the block after the header, present
# when bit 31 of the header's flags is set. Every length is checked against
# the file's size before it is used.
bgenSampleIds <- function(path) {
  size <- file.size(path)
  if (is.na(size)) scanFail(path, "cannot read it")
  con <- file(path, "rb")
  on.exit(close(con))
  u32 <- function(n = 1) {
    v <- readBin(con, "integer", n, size = 4, endian = "little")
    if (length(v) != n) scanFail(path, "cut short in its header")
    ifelse(v < 0, v + 2^32, v)
  }
  offset <- u32()
  header <- u32()
  if (header < 20 || 4 + header > size || 4 + header > offset + 4) scanFail(path, "its header length %.0f does not fit", header)
  samples <- u32(2)[2]
  seek(con, 4 + header - 4)
  flags <- u32()
  if (flags < 2^31) scanFail(path, "holds no sample identifiers: the scan matches samples by IID")
  block <- u32(2)
  if (4 + header + block[1] > offset + 4 || block[2] != samples) scanFail(path, "its sample identifier block does not fit")
  raw <- readBin(con, "raw", block[1] - 8)
  if (length(raw) != block[1] - 8) scanFail(path, "cut short in its sample identifier block")
  ids <- character(samples)
  at <- 1
  for (s in seq_len(samples)) {
    if (at + 1 > length(raw)) scanFail(path, "its sample identifier block ends before sample %d", s)
    len <- as.integer(raw[at]) + 256L * as.integer(raw[at + 1])
    if (at + 1 + len > length(raw)) scanFail(path, "its sample identifier block ends inside sample %d", s)
    ids[s] <- if (len > 0) rawToChar(raw[at + 1 + seq_len(len)]) else ""
    at <- at + 2 + len
  }
  ids
}

# The chromosome and position of each of a genotype file's variants, in the
# provider's row order (for BGEN, the .bgi's (chromosome, position) order),
# read by the readers of genotypes()'s variant table; NA where a position is
# not a whole number.
scanVariantPositions <- function(path, kind) {
  index <- if (kind$provider == "bgen") paste0(path, ".bgi") else ""
  if (nzchar(index) && !file.exists(index)) scanFail(path, "has no index %s: a BGEN file is read through its .bgi index; make one first", index)
  table <- .Call(tarvex_variant_positions, kind$provider, path, index)
  if (inherits(table, "corvaneFailure")) stop(as.character(table), call. = FALSE)
  data.frame(chromosome = table[[1]], position = table[[2]], stringsAsFactors = FALSE)
}
