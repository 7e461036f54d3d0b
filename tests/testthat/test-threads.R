# Read-ahead on worker threads (options(tarvex.threads), TARVEX_THREADS):
# every provider and file kind loads the same values, checkpoints, errors and
# openings with several threads as with one, whatever the order of the rows.

withThreads <- function(k, code) {
  old <- options(tarvex.threads = k)
  on.exit(options(old))
  force(code)
}

set.seed(26)
nSamples <- 13  # not a multiple of 4: the last genotype byte is partly used
nVariants <- 60
# Neighbouring variants share most calls, so the PGEN writer stores many as
# differences from an earlier one (LD-compressed records), which a worker
# must decode against a variant another worker read.
threadGenos <- local({
  g <- sample(c("0", "1", "2", "."), nSamples, replace = TRUE, prob = c(0.5, 0.3, 0.15, 0.05))
  vapply(seq_len(nVariants), function(v) {
    if (v %% 7 != 0) g[sample(nSamples, 2)] <<- sample(c("0", "1", "2", "."), 2, replace = TRUE)
    else g <<- sample(c("0", "1", "2"), nSamples, replace = TRUE)
    paste(g, collapse = "")
  }, "")
})

# Per file kind: a function writing the file to `path`, and its extension.
threadKinds <- list(
  bed = list(ext = ".bed", write = function(p) writePgen(p, "bed", nSamples, vapply(threadGenos, pgenVariant, ""))),
  pgen02 = list(ext = ".pgen", write = function(p) writePgen(p, "02", nSamples, vapply(threadGenos, pgenVariant, ""))),
  pgenLd = list(ext = ".pgen", write = function(p) {
    writePgen(p, "10", nSamples, vapply(threadGenos, pgenVariant, ""), layout = 4)
  }),
  pgenDosage = list(ext = ".pgen", write = function(p) {
    lines <- vapply(threadGenos, function(g) {
      pgenVariant(g, dosage = "2", dosages = sample(c(0:32768, NA), nSamples, replace = TRUE))
    }, "")
    writePgen(p, "10", nSamples, lines, layout = 4)
  }),
  bgen1 = list(ext = ".bgen", write = function(p) writeThreadBgen(p, 1, "zlib", NULL)),
  bgen2zlib8 = list(ext = ".bgen", write = function(p) writeThreadBgen(p, 2, "zlib", 8)),
  bgen2zstd16 = list(ext = ".bgen", write = function(p) writeThreadBgen(p, 2, "zstd", 16)),
  bgen2none8 = list(ext = ".bgen", write = function(p) writeThreadBgen(p, 2, "none", 8)))

writeThreadBgen <- function(path, layout, compression, bits) {
  sets <- list(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), c(0.25, 0.5, 0.25), NULL)
  lines <- vapply(seq_len(nVariants), function(v) {
    probs <- lapply(seq_len(nSamples), function(i) sets[[(i * v) %% 5 + 1]])
    bgenVariant(paste0("v", v), paste0("rs", v), if (v <= 40) "01" else "02", 1000 + 10 * v, "A", "G", probs)
  }, "")
  writeBgen(path, layout, nSamples, lines, compression = compression, bits = bits,
            header = paste("sample_names", paste(paste0("id", seq_len(nSamples)), collapse = " ")))
}

providerOf <- function(ext) if (ext == ".bgen") "bgen" else "pgen"

threadFiles <- lapply(threadKinds, function(k) {
  path <- tempPath(k$ext)
  k$write(path)
  if (k$ext == ".bed") writeLines(paste("f", paste0("id", seq_len(nSamples)), 0, 0, 0, -9), sub("bed$", "fam", path))
  if (k$ext == ".pgen") writeLines(c("#IID", paste0("id", seq_len(nSamples))), sub("pgen$", "psam", path))
  path
})

# Loads `rows` one loadRows call per element of the list, through a fresh
# source; returns the values, checkpoints and openings, or the error text of
# the call that failed and what loaded before it.
loadWith <- function(threads, path, rows, type = "numeric", samples = NULL) {
  withThreads(threads, {
    n <- if (is.null(samples)) nSamples else length(samples)
    src <- Corvane::dataSource(providerOf(sub(".*(\\.[a-z]+)$", "\\1", path)),
                               Corvane::loadOptions(path, samples = samples), n, type = type, sourceName = "geno")
    out <- lapply(rows, function(r) {
      tryCatch(Corvane::loadRows(src, r), error = function(e) conditionMessage(e))
    })
    list(out = out, openings = Corvane::openCount(src))
  })
}

# In order, with jumps back and forward, a row twice, a single row, and runs
# that continue across calls.
rowPatterns <- list(0:59, list(0:9, 10:30, 5:12, 40, 41:59, 3), list(59, 58, 0:1, 2:3, 30:35, 36:40))

test_that("every file kind loads the same values and checkpoints with 1, 2, 4 and 7 threads", {
  for (kind in names(threadKinds)) {
    path <- threadFiles[[kind]]
    types <- if (providerOf(threadKinds[[kind]]$ext) == "pgen") c("numeric", "ordinal") else "numeric"
    selections <- list(NULL, c(2, 3, 5, 11), c(13, 1, 7, 2))
    for (type in types) for (samples in selections) for (rows in rowPatterns) {
      rows <- if (is.list(rows)) rows else list(rows)
      one <- loadWith(1, path, rows, type, samples)
      for (k in c(2, 4, 7)) {
        info <- paste(kind, type, paste(samples, collapse = ","), k, "threads")
        expect_identical(loadWith(k, path, rows, type, samples), one, info = info)
      }
    }
  }
})

# Rows of 700 samples are written by several threads at once, each a range
# of the samples (256 and more), streamed where the row's place allows; the
# same values, frequencies and openings as one thread, with and without a
# selection in file order, and for a selection that gathers.
test_that("rows of many samples written by several threads at once equal a read on one thread", {
  wide <- 701  # an odd count: every other column of a matrix starts 8 bytes off a 16-byte boundary
  set.seed(2601)
  genos <- vapply(1:30, function(v) paste(sample(c("0", "1", "2", "."), wide, TRUE, c(0.5, 0.3, 0.15, 0.05)),
                                          collapse = ""), "")
  kinds <- list(
    bed = list(ext = ".bed", write = function(p) writePgen(p, "bed", wide, vapply(genos, pgenVariant, ""))),
    pgen02 = list(ext = ".pgen", write = function(p) writePgen(p, "02", wide, vapply(genos, pgenVariant, ""))),
    pgenDosage = list(ext = ".pgen", write = function(p) {
      lines <- vapply(genos, function(g) {
        pgenVariant(g, dosage = "2", dosages = sample(c(0:32768, NA), wide, replace = TRUE))
      }, "")
      writePgen(p, "10", wide, lines, layout = 5)
    }))
  for (kind in names(kinds)) {
    path <- tempPath(kinds[[kind]]$ext)
    kinds[[kind]]$write(path)
    ids <- paste0("id", seq_len(wide))
    if (kind == "bed") writeLines(paste("f", ids, 0, 0, 0, -9), sub("bed$", "fam", path))
    else writeLines(c("#IID", ids), sub("pgen$", "psam", path))
    load <- function(k, type, samples) {
      withThreads(k, {
        src <- Corvane::dataSource("pgen", Corvane::loadOptions(path, samples = samples),
                                   if (is.null(samples)) wide else length(samples), type = type)
        list(Corvane::loadRows(src, 0:29), Corvane::loadRows(src, 3:7), Corvane::openCount(src))
      })
    }
    for (type in c("numeric", "ordinal")) {
      for (samples in list(NULL, seq(2, wide, by = 2), rev(seq_len(600)))) {
        one <- load(1, type, samples)
        for (k in c(2, 3, 8)) {
          expect_identical(load(k, type, samples), one, info = paste(kind, type, length(samples), k))
        }
      }
    }
  }
})

# BGEN rows of 9,001 samples (more than 64 KB of doubles) are written into
# the host's buffer in parts by several threads at once: decoded from the
# block a worker kept (every sample present, 8 or 16 bits, compressed or
# not), or copied from the worker's dosages (missing samples, a selection).
# The same values and checkpoints as one thread, also into matrix columns
# that start 8 bytes off a 16-byte boundary.
test_that("wide BGEN rows written in parts by several threads equal a load on one thread", {
  wide <- 9001
  set.seed(2602)
  sets <- list(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), c(0.25, 0.5, 0.25), c(0.1, 0.3, 0.6))
  lines <- vapply(1:12, function(v) {
    probs <- sets[sample.int(5, wide, replace = TRUE)]
    if (v %% 3 == 0) probs[sample.int(wide, 20)] <- list(NULL)  # missing samples: the per-probability path
    bgenVariant(paste0("v", v), paste0("rs", v), "01", 1000 + v, "A", "G", probs)
  }, "")
  for (encoding in list(list("zlib", 8), list("none", 16))) {
    path <- tempPath(".bgen")
    writeBgen(path, 2, wide, lines, compression = encoding[[1]], bits = encoding[[2]])
    load <- function(k, samples) {
      withThreads(k, {
        src <- Corvane::dataSource("bgen", Corvane::loadOptions(path, samples = samples),
                                   if (is.null(samples)) wide else length(samples))
        list(Corvane::loadRows(src, 0:11), Corvane::loadRows(src, 5:8), Corvane::openCount(src))
      })
    }
    for (samples in list(NULL, rev(seq_len(8500)))) {
      one <- load(1, samples)
      for (k in c(2, 4)) expect_identical(load(k, samples), one, info = paste(encoding[[1]], encoding[[2]], length(samples), k))
    }
  }
})

test_that("the environment variable sets the threads when the option is not set", {
  path <- threadFiles[["bgen2zlib8"]]
  one <- loadWith(1, path, list(0:59))
  old <- options(tarvex.threads = NULL)
  oldEnv <- Sys.getenv("TARVEX_THREADS", unset = NA)
  on.exit({
    options(old)
    if (is.na(oldEnv)) Sys.unsetenv("TARVEX_THREADS") else Sys.setenv(TARVEX_THREADS = oldEnv)
  })
  Sys.setenv(TARVEX_THREADS = "3")
  src <- Corvane::dataSource("bgen", Corvane::loadOptions(path), nSamples, sourceName = "geno")
  expect_identical(Corvane::loadRows(src, 0:59), one$out[[1]])
})

test_that("a thread setting that is not a count from 1 to 256 is refused", {
  path <- threadFiles[["pgen02"]]
  tail <- ": give the number of threads each source decodes on (1 for none)"
  cases <- list(
    list(0, "tarvex.threads must be a whole number from 1 to 256, not 0"),
    list(2.5, "tarvex.threads must be a whole number from 1 to 256, not 2.5"),
    list(257L, "tarvex.threads must be a whole number from 1 to 256, not 257"),
    list(NA_integer_, "tarvex.threads must be a whole number from 1 to 256, not NA"),
    list(c(2, 3), "tarvex.threads must be a whole number from 1 to 256, not 2 values"),
    list("4", "tarvex.threads must be a whole number from 1 to 256, not a character"))
  oldEnv <- Sys.getenv("TARVEX_THREADS", unset = NA)
  on.exit(if (is.na(oldEnv)) Sys.unsetenv("TARVEX_THREADS") else Sys.setenv(TARVEX_THREADS = oldEnv))
  for (kind in c("pgen", "bgen")) {
    for (case in cases) {
      expect_error(withThreads(case[[1]], Corvane::dataSource(kind, Corvane::loadOptions(path), 5,
                                                              sourceName = "geno")),
                   paste0("geno: ", case[[2]], tail), fixed = TRUE, info = paste(kind, case[[2]]))
    }
    Sys.setenv(TARVEX_THREADS = "four")
    expect_error(withThreads(NULL, Corvane::dataSource(kind, Corvane::loadOptions(path), 5, sourceName = "geno")),
                 paste0("geno: TARVEX_THREADS must be a whole number from 1 to 256, not \"four\"", tail),
                 fixed = TRUE, info = kind)
    Sys.unsetenv("TARVEX_THREADS")
  }
})

# A copy of `path` with its last `cut` bytes gone (and the sample list and
# index beside it, unchanged).
cutCopy <- function(path, cut) {
  ext <- sub(".*(\\.[a-z]+)$", "\\1", path)
  copy <- tempPath(ext)
  bytes <- readBin(path, "raw", file.size(path))
  writeBin(bytes[seq_len(length(bytes) - cut)], copy)
  for (side in c(".bgi")) if (file.exists(paste0(path, side))) file.copy(paste0(path, side), paste0(copy, side))
  for (side in c("fam", "psam")) {
    beside <- sub(paste0(ext, "$"), paste0(".", side), path)
    if (file.exists(beside)) file.copy(beside, sub(paste0(ext, "$"), paste0(".", side), copy))
  }
  copy
}

test_that("a row that fails on a worker raises its own error there, and rows never asked for raise nothing", {
  # BGEN: the last variant's block cut short before the file is opened.
  for (kind in c("bgen2zlib8", "bgen1", "bgen2none8")) {
    damaged <- cutCopy(threadFiles[[kind]], 3)
    one <- loadWith(1, damaged, list(0:58, 59))
    expect_type(one$out[[1]], "list")
    expect_match(one$out[[2]], "^geno: ", info = kind)
    for (k in c(2, 4)) {
      # Row 59 is decoded ahead while rows before it load: it raises only when asked for.
      expect_identical(loadWith(k, damaged, list(0:58, 59)), one, info = paste(kind, k))
      expect_identical(loadWith(k, damaged, list(0:59))$out[[1]], one$out[[2]], info = paste(kind, k))
      ahead <- loadWith(k, damaged, list(0:57, 10:12))
      expect_identical(ahead$out, loadWith(1, damaged, list(0:57, 10:12))$out, info = paste(kind, k))
    }
  }
  # PGEN and .bed check the file's size at opening: the last record is cut
  # once the file is open, while the workers read ahead (their readers are
  # open by then), so whichever rows they read before the cut, only the last
  # one fails. Records of 1,000 bytes, so that no reader holds the file's end
  # in its stream buffer when the cut comes.
  big <- 4000
  bigGenos <- vapply(1:100, function(v) paste(sample(c("0", "1", "2", "."), big, replace = TRUE), collapse = ""), "")
  bigKinds <- list(
    bed = function(p) writePgen(p, "bed", big, vapply(bigGenos, pgenVariant, "")),
    pgen02 = function(p) writePgen(p, "02", big, vapply(bigGenos, pgenVariant, "")),
    pgenLd = function(p) writePgen(p, "10", big, vapply(bigGenos, pgenVariant, ""), layout = 5),
    pgenDosage = function(p) {
      writePgen(p, "10", big, vapply(bigGenos, pgenVariant, "", dosage = "2", dosages = rep(8192, big)), layout = 5)
    })
  for (kind in names(bigKinds)) {
    path <- tempPath(if (kind == "bed") ".bed" else ".pgen")
    cutWhileOpen <- function(threads, type) {
      bigKinds[[kind]](path)
      withThreads(threads, {
        src <- Corvane::dataSource("pgen", Corvane::loadOptions(path), big, type = type, sourceName = "geno")
        first <- Corvane::loadRows(src, 0:1)
        # In place: rewriting the file would leave it empty for a moment.
        expect_identical(system2("truncate", c("-s", file.size(path) - 1, shQuote(path))), 0L)
        list(first, Corvane::loadRows(src, 2:98), tryCatch(Corvane::loadRow(src, 99), error = conditionMessage),
             Corvane::loadRows(src, 3:5))
      })
    }
    for (type in c("numeric", "ordinal")) {
      one <- cutWhileOpen(1, type)
      expect_match(one[[3]], "^geno: .*cannot read row 99: unexpected end of file", info = kind)
      for (k in c(2, 4)) expect_identical(cutWhileOpen(k, type), one, info = paste(kind, type, k))
    }
  }
})

test_that("sources destroyed or closed while their workers decode leave R and new sources sound", {
  for (kind in names(threadKinds)) {
    path <- threadFiles[[kind]]
    expected <- loadWith(1, path, list(0:59))$out[[1]]
    withThreads(4, {
      for (i in 1:20) {
        src <- Corvane::dataSource(providerOf(threadKinds[[kind]]$ext), Corvane::loadOptions(path), nSamples)
        invisible(Corvane::loadRows(src, 0:(i %% 5 + 1)))  # the workers are reading ahead now
        if (i %% 2 == 0) Corvane::closeSource(src)
        rm(src)
        if (i %% 3 == 0) gc()
      }
      gc()
      src <- Corvane::dataSource(providerOf(threadKinds[[kind]]$ext), Corvane::loadOptions(path), nSamples)
      expect_identical(Corvane::loadRows(src, 0:59), expected, info = kind)
    })
  }
})

test_that("Ctrl-C during a long loadRows with read-ahead ends it with an error and leaves the source usable", {
  for (kind in c("pgen02", "bgen2zlib8")) {
    # The whole file in order, again and again: read ahead all along.
    expectInterruptedLoad(c("options(tarvex.threads = 4)",
                            sprintf("src <- Corvane::dataSource(%s, Corvane::loadOptions(%s), %d, sourceName = 'geno')",
                                    deparse(providerOf(threadKinds[[kind]]$ext)), deparse(threadFiles[[kind]]),
                                    nSamples)),
                          0:59, 1e5, info = kind)
  }
})
