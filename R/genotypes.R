# genotypes(): a genotype file as a samples-by-variants matrix, read through
# its provider and the host. Everything that can be checked is checked when
# it opens; reading x[i, j] is one loadRows() call over the variants j.

genotypes <- function(path, samples = NULL, values = c("dosage", "hardcall")) {
  if (!is.character(values) || !length(values) || !(values[1] %in% c("dosage", "hardcall"))) {
    fail("input", "values must be \"dosage\" or \"hardcall\"")
  }
  values <- values[1]
  call <- sys.call()
  file <- genotypeFile(path)
  if (values == "hardcall" && file$kind == "bgen") {
    fail("input", file$path, ": a BGEN file stores probabilities, not hard calls; use values = \"dosage\"")
  }
  index <- if (file$kind == "bgen") paste0(file$path, ".bgi") else ""
  if (nzchar(index) && !file.exists(index)) {
    fail("file", file$path, " has no index ", index, ": a BGEN file is read through its .bgi index; make one first")
  }
  listed <- called(.Call(tarvex_sample_ids, file$kind, file$path))
  ids <- listed[[2]]
  if (file$kind == "pgen" && is.null(ids)) {
    fail("file", file$path, " has no .psam or .fam beside it: genotypes() takes its samples from one")
  }
  if (file$kind == "pgen" && !any(file.exists(paste0(sub("[.][^./]*$", "", file$path), c(".pvar", ".bim"))))) {
    fail("file", file$path, " has no .pvar or .bim beside it: genotypes() takes its variants from one")
  }
  table <- called(.Call(tarvex_variant_table, file$kind, file$path, index))
  names(table) <- c("variant_id", "chromosome", "position", "effect_allele", "other_allele")
  table <- as.data.frame(table, stringsAsFactors = FALSE)
  rows <- selectedSamples(samples, listed[[1]], ids, call)

  # The provider's failures are reported as this call's.
  src <- asCallOf(call, Corvane::dataSource(file$kind, Corvane::loadOptions(file$path, samples = samples),
                                            length(rows), type = if (values == "dosage") "numeric" else "ordinal",
                                            checkpoint = FALSE, sourceName = "genotypes"))
  # The provider opens the file at its first load, and checks it then: load
  # one variant now so that a bad file, index or selection fails here.
  if (nrow(table)) {
    asCallOf(call, Corvane::loadRow(src, 0))
    count <- Corvane::numVariants(src)
    if (count != nrow(table)) {
      fail("data", if (nzchar(index)) index else paste0("the variant list beside ", file$path), " lists ",
           nrow(table), " variants, but ", file$path, " has ", count)
    }
  }
  structure(list(src = src, path = file$path, kind = file$kind, counted = file$counted, values = values,
                 rowCount = length(rows),
                 samples = if (is.null(ids)) NULL else ids[rows], variants = table),
            class = "tarvex_genotypes")
}

# The file's samples (1-based) that make the rows, for their names: all of
# them, or those that `samples` picks by index or by ID.
selectedSamples <- function(samples, count, ids, call) {
  if (is.null(samples)) return(seq_len(count))
  if (is.character(samples)) {
    if (is.null(ids)) fail("input", "samples are given by ID, but the file lists no sample IDs", call = call)
    rows <- match(samples, ids)
    if (anyNA(rows)) {
      unknown <- samples[is.na(rows)]
      fail("input", length(unknown), " sample ID", if (length(unknown) > 1) "s are" else " is",
           " not in the file's sample list (matched against IID, the .psam's IID column or the .fam's second ",
           "column): ", paste(utils::head(unknown, 5), collapse = ", "), if (length(unknown) > 5) ", ...", call = call)
    }
    return(rows)
  }
  if (is.numeric(samples) && !anyNA(samples) && all(samples >= 1 & samples <= count & samples == round(samples))) {
    return(as.integer(samples))
  }
  fail("input", "samples must be NULL, sample IDs or whole numbers from 1 to ", count, " (the file's samples)",
       call = call)
}

dim.tarvex_genotypes <- function(x) c(x$rowCount, nrow(x$variants))

dimnames.tarvex_genotypes <- function(x) list(x$samples, x$variants$variant_id)

variants <- function(x, ...) UseMethod("variants")

variants.tarvex_genotypes <- function(x, ...) x$variants

print.tarvex_genotypes <- function(x, ...) {
  d <- dim(x)
  cat(sprintf("<tarvex genotypes> %s: %s\n", x$kind, x$path))
  cat(sprintf("  %d samples x %d variants; %s of %s: effect_allele in variants()\n", d[1], d[2],
              if (x$values == "dosage") "dosages" else "hard calls (0, 1, 2 copies)", x$counted))
  invisible(x)
}

`[.tarvex_genotypes` <- function(x, i, j, ..., drop = TRUE) {
  if (nargs() - (!missing(drop)) != 3L) fail("input", "index genotypes as x[i, j]: samples i, variants j")
  d <- dim(x)
  cols <- if (missing(j)) seq_len(d[2]) else picked(j, d[2], x$variants$variant_id, "variant")
  # The host names the result as it makes it, so that nothing is copied to
  # name it; a subset of samples or a dropped dimension is base R's. No
  # tryCatch() here: around a load it makes the load cost twice as much.
  loaded <- Corvane::loadRows(x$src, cols - 1L, rowNames = x$samples, variantNames = x$variants$variant_id)$values
  if (x$values == "hardcall") loaded <- loaded - 1  # levels 1, 2, 3 are 0, 1, 2 copies
  if (!missing(i)) return(loaded[i, , drop = drop])
  if (drop && any(dim(loaded) == 1L)) loaded[, , drop = TRUE] else loaded
}

# The 1-based positions that `j` picks among `n` named things, as base R's
# indexing would pick them; an index past the end or an unknown name fails.
picked <- function(j, n, names, what) {
  at <- seq_len(n)
  names(at) <- names
  out <- at[j]
  if (anyNA(out)) {
    bad <- if (is.character(j)) j[is.na(out)] else NULL
    fail("input", if (length(bad)) paste0("unknown ", what, " ID: ", paste(utils::head(bad, 5), collapse = ", "))
         else paste0(what, " index out of bounds (there are ", n, " ", what, "s)"), call = sys.call(-1L))
  }
  unname(out)
}
