# The command line's --sem MODEL.lav: one structural equation model per
# variant through lavaan (tarvex's SEM scan), in every mode of tools/scan.R:
# whole, as a shard, as the merge of shards, as k shards at once. A whole run
# and each shard keep a checkpoint beside their results and continue from it
# when run again. Without --geno it scans the demo cohort's PGEN file with
# three indicators of one simulated factor (sem-phenotypes.txt).

semShardPattern <- "^sem-shard-[0-9]+-of-[0-9]+\\.tsv(\\.checkpoint|\\.tmp|\\.checkpoint\\.tmp)?$"
clearSemShards <- function(dir) unlink(list.files(dir, pattern = semShardPattern, full.names = TRUE))

# The demo's SEM phenotypes beside its cohort: y1, y2 and y3 measure one
# factor F = the causal variants' effects + 0.4 male + 0.03 (age - 55) + noise,
# with loadings 1, 0.8 and 0.6 and noise of variance 0.5 each. One sample in
# 25 is left out. Written once per cohort (again when the cohort is newer),
# whole through a rename, so that shards started together read the same file.
semDemoPhenotypes <- function(out, cohort) {
  path <- file.path(out, "sem-phenotypes.txt")
  if (file.exists(path) && file.mtime(path) >= file.mtime(file.path(out, "cohort.txt"))) return(path)
  pgen <- file.path(out, "cohort.pgen")
  ids <- tarvex:::scanSampleList(pgen, tarvex:::scanKindOf(pgen))
  src <- Corvane::dataSource("pgen", Corvane::loadOptions(pgen), length(ids))
  g <- Corvane::loadRows(src, cohort$causal$row)$values
  Corvane::closeSource(src)
  g[is.na(g)] <- 0
  cv <- utils::read.table(file.path(out, "covariates.txt"), header = FALSE, skip = 1, col.names = c("FID", "IID", "sex", "age"),
                          na.strings = "NA", stringsAsFactors = FALSE)
  male <- as.numeric(cv$sex[match(ids, cv$IID)] == "M")
  age <- cv$age[match(ids, cv$IID)]
  age[is.na(age)] <- 55
  male[is.na(male)] <- 0
  set.seed(20261222)
  f <- as.vector(g %*% cohort$causal$effect) + 0.4 * male + 0.03 * (age - 55) + stats::rnorm(length(ids))
  noise <- function() stats::rnorm(length(ids), sd = sqrt(0.5))
  y <- cbind(y1 = f + noise(), y2 = 0.8 * f + noise(), y3 = 0.6 * f + noise())
  kept <- setdiff(seq_along(ids), seq(4, length(ids), by = 25))
  num <- function(x) sprintf("%.17g", x)
  partial <- paste0(path, ".tmp")
  writeLines(c("IID y1 y2 y3", paste(ids[kept], num(y[kept, 1]), num(y[kept, 2]), num(y[kept, 3]))), partial)
  if (!file.rename(partial, path)) stop(sprintf("cannot write %s", path), call. = FALSE)
  path
}

# Runs the mode of o with the model o$sem; runShards(n, dir) runs n shard
# processes at once (tools/scan.R). Returns TRUE when the demo's checks hold.
semMain <- function(o, cohort, runShards) {
  if (o$demo) {
    o$geno <- file.path(o$out, "cohort.pgen")
    o$pheno <- semDemoPhenotypes(o$out, cohort)
  }
  if (o$mode == "cohort") {
    clearSemShards(o$shards)
    return(TRUE)
  }
  plan <- tarvex:::semPlan(o$geno, o$pheno, o$covar, o$sem, missing = o$semMissing, quiet = o$mode == "merge")
  results <- file.path(o$out, "sem-results.tsv")
  dir.create(o$out, showWarnings = FALSE, recursive = TRUE)
  if (o$mode == "shard") {
    dir.create(o$shards, showWarnings = FALSE, recursive = TRUE)
    path <- file.path(o$shards, tarvex:::semShardName(o$i, o$n))
    r <- tarvex:::semRun(plan, path, o$i, o$n)
    cat(sprintf("SEM shard %d of %d: %d variants -> %s\n", o$i, o$n, nrow(r), path))
    return(TRUE)
  }
  speeds <- NULL
  if (o$mode == "full") {
    r <- tarvex:::semRun(plan, results, progress = TRUE)
  } else if (o$mode == "merge") {
    r <- tarvex:::semMergeShards(plan, o$shards)
    tarvex:::semWriteResults(r, results)
    cat(sprintf("merged %d SEM shards from %s\n", attr(r, "shards"), o$shards))
  } else {
    single <- file.path(o$out, "sem-shards-one-core")
    clearSemShards(single)
    clearSemShards(o$shards)
    one <- runShards(1L, single)
    unlink(single, recursive = TRUE)
    wall <- runShards(o$cores, o$shards)
    r <- tarvex:::semMergeShards(plan, o$shards)
    tarvex:::semWriteResults(r, results)
    speeds <- c(one = nrow(r) / one, cores = nrow(r) / wall)
    cat(sprintf("%d SEM shards on %d cores: %.2f s wall time, %.1f fits per second; one core: %.2f s, %.1f fits per second; speed-up %.2f\n",
                o$cores, o$cores, wall, speeds[["cores"]], one, speeds[["one"]], one / wall))
  }
  semReport(r, plan, results, o$out, if (o$demo) cohort else NULL)
}

# The top hits by the first snp parameter, the fits that failed and why, the
# time spent loading next to fitting, the Manhattan plot of that parameter's
# p-values, and for the demo its check.
semReport <- function(r, plan, results, out, cohort) {
  engine <- plan$files[[1]]$engine
  main <- engine$labels[1]
  z <- r[[paste0(main, "_z")]]
  r$neg_log_10_p_value <- -tarvex:::semLogP(z) / log(10)
  top <- utils::head(r[order(-r$neg_log_10_p_value), ], 10)
  cat(sprintf("\ntop hits of %s (model: %s):\n", main, gsub("\n", "; ", trimws(gsub("#[^\n]*", "", plan$model)))))
  print(data.frame(variant_id = top$variant_id, chromosome = top$chromosome, base_pair_location = top$base_pair_location,
                   effect_allele = top$effect_allele, other_allele = top$other_allele,
                   frequency = sprintf("%.4f", top$effect_allele_frequency), estimate = sprintf("%.4f", top[[paste0(main, "_est")]]),
                   standard_error = sprintf("%.4f", top[[paste0(main, "_se")]]),
                   p_value = sprintf("1e-%.1f", top$neg_log_10_p_value),
                   cfi = if ("cfi" %in% names(top)) sprintf("%.4f", top$cfi) else NA,
                   rmsea = if ("rmsea" %in% names(top)) sprintf("%.4f", top$rmsea) else NA, n = top$n), row.names = FALSE)
  failed <- r$reason[!r$converged]
  cat(sprintf("\n%d variants, %d without a fit%s\n", nrow(r), length(failed),
              if (length(failed)) sprintf(" (%s)", paste(names(table(failed)), table(failed), sep = ": ", collapse = "; ")) else ""))
  t <- attr(r, "timing")
  if (!is.null(t) && t[["fits"]] > 0) {
    cat(sprintf("%.1f fits per second on one core (%d fits, %.1f s): loading %.2f s (%.1f%%), fitting %.1f s\n",
                t[["fits"]] / (t[["loading"]] + t[["fitting"]]), t[["fits"]], t[["loading"]] + t[["fitting"]], t[["loading"]],
                100 * t[["loading"]] / (t[["loading"]] + t[["fitting"]]), t[["fitting"]]))
  }
  grDevices::png(file.path(out, "sem-manhattan.png"), width = 10, height = 3.5, units = "in", res = 200, pointsize = 11)
  graphics::par(mar = c(4, 4.5, 2, 1))
  manhattanPanel(r, sprintf("%s: %d variants", main, nrow(r)))
  invisible(grDevices::dev.off())
  cat(sprintf("results: %s; plot: %s\n", results, file.path(out, "sem-manhattan.png")))
  if (is.null(cohort)) return(TRUE)
  # As for the regression: a hit counts when it lies within 50 rows of a
  # causal variant, and each causal variant has a hit within 10 rows.
  hit <- !is.na(z) & r$neg_log_10_p_value > -log10(5e-8)
  inBlock <- vapply(r$row[hit], function(v) any(abs(v - cohort$causal$row) <= 50), TRUE)
  found <- vapply(cohort$causal$row, function(c) any(hit & abs(r$row - c) <= 10), TRUE)
  ok <- all(inBlock) && all(found)
  cat(sprintf("every causal variant has a genome-wide hit of %s beside it, and every hit lies beside one: %s\n", main,
              if (ok) "yes" else "NO"))
  ok
}
