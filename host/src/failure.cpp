/*
 * Keeps one failure in a static and turns it into an R value. A C++ handler fills it through
 * keepCurrentException; failure() builds the R string from it once that handler has ended, so that
 * an R allocation error does not jump out of a live handler.
 */
#include "failure.h"

PendingFailure& pendingFailure() {
  static PendingFailure pending;
  return pending;
}

void keepCurrentException() noexcept {
  PendingFailure& pending = pendingFailure();
  // Reset first, so that an exception without a kind does not inherit that of an earlier failure.
  pending.kind = LoadDataUnclassified;
  try {
    // Needs an exception being handled: a bare throw outside a handler ends the program.
    throw;
  } catch (const LoadDataError& e) {
    pending.kind = e.kind();
    try {
      pending.text = e.what();
    } catch (...) {
      pending.text.clear();  // no room for the message: an empty one says "unknown" below
    }
  } catch (const std::exception& e) {
    try {
      pending.text = e.what();
    } catch (...) {
      pending.text.clear();
    }
  } catch (...) {
    pending.text.clear();
  }
  if (pending.text.empty()) pending.text.assign("unknown C++ exception");
}

SEXP failure() {
  const PendingFailure& pending = pendingFailure();
  const std::string& text = pending.text;
  SEXP out = PROTECT(Rf_ScalarString(Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_NATIVE)));
  Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("corvaneFailure"));
  const char* kind = pending.kind == LoadDataFileError    ? "file"
                     : pending.kind == LoadDataInputError ? "input"
                     : pending.kind == LoadDataDataError  ? "data"
                                                          : nullptr;
  if (kind) Rf_setAttrib(out, Rf_install("kind"), Rf_mkString(kind));
  UNPROTECT(1);
  return out;
}

SEXP failure(const std::string& text, LoadDataErrorKind kind) {
  pendingFailure().text = text;
  pendingFailure().kind = kind;
  return failure();
}
