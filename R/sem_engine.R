# One structural equation model per variant, fitted with lavaan.
#
# The model is written in lavaan's syntax; the variant's column is called
# `snp` and every other observed variable is a column of the data.frame of
# phenotypes and covariates, whose rows are the genotype column's samples.
#
# A fit from raw data spends most of its time on set-up that is the same for
# every variant (parsing, options, the model's matrices) and, for CFI, on a
# second whole fit of the baseline model. Here the set-up is done once per
# chunk of variants: the first variant of a chunk is fitted from scratch with
# lavaan::sem() on its sample moments, and every later variant of the chunk
# reuses that fit's options, parameter table and model matrices, starting from
# the previous variant's estimates. Two things change from one variant to the
# next besides the sample moments and are set for each fit:
#   - the fixed values of the exogenous variances and covariances (with
#     fixed.x = TRUE lavaan fixes them at their sample values; left at the
#     first variant's values the standard errors are wrong, silently);
#   - the start values of the free parameters (the previous variant's
#     estimates, which cuts the optimiser's iterations).
# Every chunk starts from lavaan's own start values, so that a variant's
# result depends on its chunk alone: a resumed or sharded scan gives the same
# numbers as one uninterrupted run.
#
# Missing genotype calls: with missing = "listwise" (the default) a variant is
# fitted over the samples that have a call and a value for every variable of
# the model. missing = "fiml" fits every variant from the raw data with
# lavaan's full-information ML instead; it helps only with missing phenotype or
# covariate values, because under fixed.x = TRUE lavaan drops the samples
# whose exogenous `snp` is missing just as listwise deletion does.

# The fit indices a scan can report; "cfi" needs the baseline model.
semFitIndexNames <- c("chisq", "df", "cfi", "rmsea")

# Builds the engine for one model. model: lavaan syntax (one string);
# data: a data.frame with every observed variable of the model except `snp`;
# indices: a subset of semFitIndexNames; control: lavaan's optimiser control
# list (e.g. list(rel.tol = 1e-14) for comparisons at full precision);
# options: further lavaan options (a named list) given to every fit.
# Stops with a message when the model has no `snp` or names an absent column.
semEngine <- function(model, data, missing = c("listwise", "fiml"), indices = semFitIndexNames,
                      control = list(), options = list()) {
  missing <- match.arg(missing)
  unknown <- setdiff(indices, semFitIndexNames)
  if (length(unknown)) {
    stop(sprintf("unknown fit index %s: choose from %s", unknown[1], paste(semFitIndexNames, collapse = ", ")),
         call. = FALSE)
  }
  table <- semParse(model)
  observed <- lavaan::lavNames(table, "ov")
  if (!"snp" %in% observed) {
    stop("the model has no variable snp: name the variant's column snp (for example F ~ snp)", call. = FALSE)
  }
  others <- setdiff(observed, "snp")
  absent <- setdiff(others, names(data))
  if (length(absent)) {
    stop(sprintf("the model's variable %s is not a column of the phenotypes or covariates (columns: %s)",
                 absent[1], paste(names(data), collapse = ", ")), call. = FALSE)
  }
  values <- as.matrix(data[, others, drop = FALSE])
  if (!is.numeric(values)) stop("the model's variables must be numeric columns", call. = FALSE)
  e <- new.env(parent = emptyenv())
  e$model <- model
  e$missing <- missing
  e$indices <- indices
  e$control <- control
  e$options <- options
  e$values <- values
  e$others <- others
  e$complete <- stats::complete.cases(values)
  # The listwise path's moments come from the complete rows centred once:
  # per variant only the snp row and column are computed over every sample,
  # and the rows of missing calls are taken out of the cross-products.
  centred <- values[e$complete, , drop = FALSE]
  e$centre <- colMeans(centred)
  e$centred <- sweep(centred, 2, e$centre)
  e$cross <- crossprod(e$centred)
  e$meanstructure <- isTRUE(options$meanstructure) || any(table$op == "~1")
  e$exogenous <- lavaan::lavNames(table, "ov.x")
  e$snpRows <- which(table$free > 0 & (table$lhs == "snp" | table$rhs == "snp"))
  e$labels <- paste0(table$lhs[e$snpRows], table$op[e$snpRows], table$rhs[e$snpRows])
  if (length(e$snpRows) == 0) stop("no free parameter of the model involves snp", call. = FALSE)
  e$template <- NULL
  e
}

# The model's parameter table, as lavaan builds it; stops with a message when
# lavaan is absent or the model does not parse.
semParse <- function(model) {
  if (!requireNamespace("lavaan", quietly = TRUE)) {
    stop("the SEM scan needs the R package lavaan: install it (Debian: apt-get install r-cran-lavaan)", call. = FALSE)
  }
  if (!is.character(model) || length(model) != 1L) stop("the model must be one string of lavaan syntax", call. = FALSE)
  tryCatch(lavaan::lavaanify(model, fixed.x = TRUE),
           error = function(e) stop(sprintf("the model does not parse: %s", conditionMessage(e)), call. = FALSE))
}

# The model's observed variables.
semObserved <- function(model) lavaan::lavNames(semParse(model), "ov")

# The result columns, in order: est, se, z and p of each snp parameter
# (named like "F~snp_est"), then the fit indices asked for, n (samples used),
# converged and reason.
semResultNames <- function(engine) {
  c(as.vector(t(outer(engine$labels, c("est", "se", "z", "p"), paste, sep = "_"))), engine$indices, "n",
    "converged", "reason")
}

# Fits the model once per column of G (samples x variants, NA for a missing
# call) and returns a data.frame with one row per column (semResultNames). A
# fit that fails or does not converge gets NA values, converged FALSE and the
# reason; a converged fit with lavaan warnings keeps its values and gives the
# warnings as its reason. attr(, "seconds") is the time spent fitting.
semFitColumns <- function(engine, G) {
  if (!is.matrix(G) || nrow(G) != nrow(engine$values)) {
    stop(sprintf("the genotype matrix must have one row per sample (%d), not %s", nrow(engine$values),
                 if (is.matrix(G)) nrow(G) else "a vector"), call. = FALSE)
  }
  started <- proc.time()[["elapsed"]]
  engine$previous <- NULL
  rows <- lapply(seq_len(ncol(G)), function(j) semFitOne(engine, G[, j]))
  out <- semRows(engine, rows)
  attr(out, "seconds") <- proc.time()[["elapsed"]] - started
  out
}

semRows <- function(engine, rows) {
  k <- length(engine$labels)
  numbers <- matrix(NA_real_, length(rows), 4 * k + length(engine$indices) + 1)
  for (i in seq_along(rows)) numbers[i, ] <- rows[[i]]$numbers
  out <- as.data.frame(numbers)
  all <- semResultNames(engine)
  names(out) <- all[seq_len(length(all) - 2)]
  out$n <- as.integer(out$n)
  out$converged <- vapply(rows, `[[`, TRUE, "converged")
  out$reason <- vapply(rows, `[[`, "", "reason")
  out
}

# One variant: list(numbers = est/se/z/p..., indices..., n; converged; reason).
semFitOne <- function(engine, x) {
  k <- length(engine$labels)
  failed <- function(reason, n) {
    list(numbers = c(rep(NA_real_, 4 * k + length(engine$indices)), n), converged = FALSE, reason = reason)
  }
  if (!is.numeric(x)) return(failed("the genotype column is not numeric", 0))
  use <- !is.na(x) & (engine$complete | engine$missing == "fiml")
  n <- sum(use)
  called <- x[use]
  if (n < 3) return(failed(sprintf("%d samples have a call and every variable of the model", n), n))
  if (max(called) == min(called)) return(failed("the variant is constant over the samples with a call", n))
  warnings <- character()
  fit <- withCallingHandlers(
    tryCatch(semLavaanFit(engine, x), error = function(e) conditionMessage(e)),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (is.character(fit)) return(failed(semOneLine(c(fit, warnings)), n))
  if (!isTRUE(fit$fit@optim$converged)) {
    return(failed(sprintf("did not converge after %d iterations", as.integer(fit$fit@optim$iterations)), n))
  }
  table <- fit$fit@ParTable
  engine$previous <- table$est[table$free > 0]
  est <- table$est[engine$snpRows]
  se <- table$se[engine$snpRows]
  z <- est / se
  p <- 2 * stats::pnorm(-abs(z))
  list(numbers = c(as.vector(rbind(est, se, z, p)), semIndices(engine, fit), n), converged = TRUE,
       reason = if (length(warnings)) semOneLine(warnings) else NA_character_)
}

semOneLine <- function(messages) {
  paste(unique(gsub("[[:space:]]+", " ", sub("^lavaan (WARNING|ERROR): *", "", messages))), collapse = "; ")
}

# The fit of one variant: list(fit, S, n) with S the samples' covariance
# matrix (divisor n) on the listwise path.
semLavaanFit <- function(engine, x) {
  if (engine$missing == "fiml") return(semFitFiml(engine, x))
  moments <- semMoments(engine, x[engine$complete])
  S <- moments$S
  n <- moments$n
  # A variant that equals a covariate (or a combination of them) leaves a
  # matrix that rounding makes singular or barely positive-definite; lavaan
  # would print it and fail somewhere. The squared Cholesky pivots of the
  # correlation matrix are 1 - R^2 of each variable on those before it.
  pivots <- tryCatch(diag(chol(stats::cov2cor(S)))^2, error = function(e) 0)
  if (min(pivots) < 1e-10) {
    stop("the covariance matrix of the model's variables is not positive-definite: the variant is collinear with them over the samples with a call",
         call. = FALSE)
  }
  means <- if (engine$meanstructure) moments$means else NULL
  if (is.null(engine$previous) || is.null(engine$template)) {
    fit <- semLavaan("sem", c(list(model = engine$model, sample.cov = S, sample.mean = means, sample.nobs = n,
                                       sample.cov.rescale = FALSE, baseline = FALSE, h1 = FALSE,
                                       control = engine$control), engine$options))
    engine$template <- semTemplate(fit)
  } else {
    t <- engine$template
    start <- t$start
    start[t$free] <- engine$previous
    start[t$exoCov] <- S[cbind(t$table$lhs[t$exoCov], t$table$rhs[t$exoCov])]
    if (length(t$exoMean)) start[t$exoMean] <- means[t$table$lhs[t$exoMean]]
    model <- t$model
    for (mm in seq_along(model@GLIST)) {
      at <- model@m.user.idx[[mm]]
      if (length(at)) model@GLIST[[mm]][at] <- start[model@x.user.idx[[mm]]]
    }
    table <- t$table
    table$start <- start
    fit <- lavaan::lavaan(slotOptions = t$options, slotParTable = table, slotModel = model, sample.cov = S,
                          sample.mean = means, sample.nobs = n)
  }
  list(fit = fit, S = S, n = n)
}

# lavaan's sem() reads its own name from the call, so it is called by name.
semLavaan <- function(fun, args) do.call(fun, args, envir = asNamespace("lavaan"))

# The covariance matrix (divisor n, as lavaan computes it from raw data) and
# the means of the model's variables and snp over the complete rows where x
# (the variant over those rows) has a call: list(S, means, n).
semMoments <- function(engine, x) {
  called <- !is.na(x)
  n <- sum(called)
  mean <- sum(x[called]) / n
  dx <- x - mean
  dx[!called] <- 0
  V <- engine$centred
  cross <- engine$cross
  shift <- numeric(ncol(V))
  gone <- which(!called)
  if (length(gone)) {
    out <- V[gone, , drop = FALSE]
    cross <- cross - crossprod(out)
    # The centred columns sum to zero over every complete row, so over the
    # rows kept they sum to minus the rows taken out.
    shift <- -colSums(out) / n
  }
  Svv <- cross / n - tcrossprod(shift)
  svx <- as.vector(crossprod(V, dx)) / n
  S <- rbind(cbind(Svv, svx), c(svx, sum(dx * dx) / n))
  names <- c(colnames(V), "snp")
  dimnames(S) <- list(names, names)
  list(S = S, means = stats::setNames(c(engine$centre + shift, mean), names), n = n)
}

# What the later fits of a chunk reuse from its first fit.
semTemplate <- function(fit) {
  table <- fit@ParTable
  start <- table$start
  exo <- table$exo == 1L & table$free == 0L
  table$est <- NULL
  table$se <- NULL
  list(options = fit@Options, table = table, model = fit@Model, start = start, free = table$free > 0,
       exoCov = which(exo & table$op == "~~"), exoMean = which(exo & table$op == "~1"))
}

# Raw data with full-information ML: lavaan's whole path for every variant,
# from its own start values (a numeric start from the previous fit does not
# match the parameter table lavaan builds from raw data with missing values).
semFitFiml <- function(engine, x) {
  d <- as.data.frame(engine$values)
  d$snp <- x
  fit <- semLavaan("sem", c(list(model = engine$model, data = d, missing = "fiml",
                                     baseline = "cfi" %in% engine$indices, control = engine$control),
                                engine$options))
  list(fit = fit, S = NULL, n = lavaan::lavInspect(fit, "nobs"))
}

# chisq, df, CFI and RMSEA as lavaan's fitMeasures() gives them. On the
# listwise path CFI comes from the baseline model in closed form instead of a
# second fit: the baseline leaves every endogenous observed variable
# uncorrelated, with its sample variance, and keeps the exogenous block at its
# sample values, so its ML chi-square is n (sum log diag(S_yy) + log det S_xx
# - log det S) on p_y (p_y - 1) / 2 + p_y p_x degrees of freedom.
semIndices <- function(engine, fit) {
  if (length(engine$indices) == 0) return(numeric(0))
  if (engine$missing == "fiml") {
    return(unname(lavaan::fitMeasures(fit$fit, engine$indices)))
  }
  test <- fit$fit@test[[1]]
  chisq <- test$stat
  df <- test$df
  n <- fit$n
  value <- c(chisq = chisq, df = df, cfi = NA_real_, rmsea = NA_real_)
  if ("cfi" %in% engine$indices) {
    S <- fit$S
    ys <- setdiff(rownames(S), engine$exogenous)
    xs <- intersect(rownames(S), engine$exogenous)
    logdet <- function(M) if (length(M) == 0) 0 else as.numeric(determinant(M, logarithm = TRUE)$modulus)
    baseline <- n * (sum(log(diag(S)[ys])) + logdet(S[xs, xs, drop = FALSE]) - logdet(S))
    baselineDf <- length(ys) * (length(ys) - 1) / 2 + length(ys) * length(xs)
    t1 <- max(chisq - df, 0)
    t2 <- max(chisq - df, baseline - baselineDf, 0)
    value[["cfi"]] <- if (isTRUE(all.equal(t1, 0)) && isTRUE(all.equal(t2, 0))) 1 else 1 - t1 / t2
  }
  value[["rmsea"]] <- if (df > 0) sqrt(max((chisq - df) / (n * df), 0)) else 0
  unname(value[engine$indices])
}
