// The scan's .Call entry points: per-variant linear and logistic fits of a
// loaded chunk of genotype columns (the models are in src/assoc, free of R).
// R's headers come after the C++ standard library's in every includer.
#ifndef TARVEX_SCAN_SCAN_CALLS_H
#define TARVEX_SCAN_SCAN_CALLS_H

#include <Rinternals.h>

extern "C" {
// tarvex_scan_model(kind, q, y): kind "linear" or "logistic", q the n x k
// orthonormal covariate basis (first column the intercept's), y n phenotype
// values without NA. Returns an external pointer to the model, released when
// R collects it. Errors (as R errors) when the logistic null model fails.
SEXP tarvex_scan_model(SEXP kind, SEXP q, SEXP y);
// tarvex_scan_fit(model, g): g an n x m double matrix (NA: missing call).
// Returns an m x 6 matrix: beta, se, df, n, frequency, status (the codes of
// assoc::Status; beta and se NA unless 0).
SEXP tarvex_scan_fit(SEXP model, SEXP g);
// tarvex_scan_status_texts(): the reason text of each status code, from 0.
SEXP tarvex_scan_status_texts();
}

#endif
