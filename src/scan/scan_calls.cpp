// The scan's .Call entry points (scan_calls.h) over the models of src/assoc.
#include "assoc/assoc.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "scan/scan_calls.h"

namespace {

// R runs this when it collects the pointer, with the address that tarvex_scan_model released from
// its unique_ptr. Clearing the address afterwards makes modelOf refuse the pointer instead of
// following it to a deleted model.
void finalize(SEXP ptr) {
  delete static_cast<assoc::Model*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

// The null test also catches a pointer that was saved and reloaded with an R session, since R
// restores external pointers with a null address.
assoc::Model* modelOf(SEXP ptr) {
  if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrAddr(ptr) == nullptr) Rf_error("not a scan model (or one already released)");
  return static_cast<assoc::Model*>(R_ExternalPtrAddr(ptr));
}

}  // namespace

extern "C" SEXP tarvex_scan_model(SEXP kind, SEXP q, SEXP y) {
  if (!Rf_isString(kind) || XLENGTH(kind) != 1) Rf_error("kind must be \"linear\" or \"logistic\"");
  const char* k = CHAR(STRING_ELT(kind, 0));
  const bool linear = strcmp(k, "linear") == 0;
  if (!linear && strcmp(k, "logistic") != 0) Rf_error("kind must be \"linear\" or \"logistic\", not \"%s\"", k);
  if (!Rf_isReal(q) || !Rf_isMatrix(q) || !Rf_isReal(y)) Rf_error("q must be a double matrix and y a double vector");
  const R_xlen_t n = Rf_nrows(q);
  const int cols = Rf_ncols(q);
  if (XLENGTH(y) != n || cols < 1) Rf_error("q has %lld rows and %d columns, y %lld values", (long long)n, cols, (long long)XLENGTH(y));
  const double* yv = REAL(y);
  for (R_xlen_t i = 0; i < n; ++i) {
    // R_FINITE is false for NA, NaN and both infinities, so the 0/1 test below compares ordinary
    // numbers only.
    if (!R_FINITE(yv[i])) Rf_error("y has a missing or infinite value at %lld", (long long)i + 1);
    if (!linear && yv[i] != 0 && yv[i] != 1) Rf_error("a logistic phenotype holds 0 and 1 only, not %.17g", yv[i]);
  }
  // The model is built, and its failure worded, before any R error: an R
  // error jumps past C++ destructors, and no C++ exception may reach R.
  assoc::Model* model = nullptr;
  // A plain array needs no destructor, so the text can still be in use when Rf_error jumps away. A
  // message longer than 511 bytes is cut by snprintf.
  char failure[512] = "";
  try {
    std::unique_ptr<assoc::Model> made(
        new assoc::Model(linear ? assoc::Kind::kLinear : assoc::Kind::kLogistic, REAL(q), n, cols, yv));
    // On failure the model stays with the unique_ptr, which deletes it at the end of the try
    // block, so its error text has to be copied out first.
    if (made->ok()) {
      model = made.release();
    } else {
      snprintf(failure, sizeof failure, "%s", made->error().c_str());
    }
  } catch (const std::exception& e) {
    snprintf(failure, sizeof failure, "cannot build the scan's model for %lld samples: %s", (long long)n, e.what());
  }
  if (model == nullptr) Rf_error("%s", failure);
  SEXP ptr = PROTECT(R_MakeExternalPtr(model, R_NilValue, R_NilValue));
  // TRUE asks R to run the finalizer at a normal exit of the session too, not only on garbage
  // collection.
  R_RegisterCFinalizerEx(ptr, finalize, TRUE);
  UNPROTECT(1);
  return ptr;
}

extern "C" SEXP tarvex_scan_fit(SEXP ptr, SEXP g) {
  assoc::Model* model = modelOf(ptr);
  if (!Rf_isReal(g) || !Rf_isMatrix(g)) Rf_error("g must be a double matrix");
  const R_xlen_t n = Rf_nrows(g);
  const R_xlen_t m = Rf_ncols(g);
  // The loop below steps through g by its own row count, so a column must hold exactly one value
  // for each of the model's samples.
  if (n != model->samples()) Rf_error("g has %lld rows, the model %lld samples", (long long)n, (long long)model->samples());
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, m, 6));
  double* o = REAL(out);
  const double* gv = REAL(g);
  for (R_xlen_t j = 0; j < m; ++j) {
    const assoc::Fit f = model->FitVariant(gv + j * n);
    const double values[6] = {f.beta, f.se, f.df, f.n, f.frequency, static_cast<double>(f.status)};
    // R stores matrices by column, so variant j's six values lie m apart: with m = 3, the se (c =
    // 1) of variant j = 1 goes to o[4].
    for (int c = 0; c < 6; ++c) o[j + c * m] = values[c];
  }
  UNPROTECT(1);
  return out;
}

extern "C" SEXP tarvex_scan_status_texts() {
  // The count rests on kSeparation having the highest status code; a status added after it would
  // get no text here. Text s sits at position s, which R code reads as element s + 1.
  const int count = static_cast<int>(assoc::Status::kSeparation) + 1;
  SEXP out = PROTECT(Rf_allocVector(STRSXP, count));
  for (int s = 0; s < count; ++s) SET_STRING_ELT(out, s, Rf_mkChar(assoc::StatusText(static_cast<assoc::Status>(s))));
  UNPROTECT(1);
  return out;
}
