#include "routines/call_guard.h"

#include <exception>

void keepRoutineFailure(RoutineFailure& out, const char* kind) noexcept {
  out.kind = kind;
  try {
    throw;
  } catch (const std::exception& e) {
    try {
      out.text = e.what();
    } catch (...) {
      out.text.clear();
    }
  } catch (...) {
    out.text.clear();
  }
  if (out.text.empty()) out.text = "unknown C++ exception";
}

SEXP routineFailure(const RoutineFailure& failure) {
  SEXP out = PROTECT(Rf_mkString(failure.text.c_str()));
  Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("corvaneFailure"));
  if (failure.kind[0]) Rf_setAttrib(out, Rf_install("kind"), Rf_mkString(failure.kind));
  UNPROTECT(1);
  return out;
}

bool oneString(SEXP x, const char* what, std::string& out, RoutineFailure& failure) {
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) != 1 || STRING_ELT(x, 0) == NA_STRING) {
    failure.text = std::string(what) + " must be one string";
    failure.kind = "input";
    return false;
  }
  out = R_CHAR(STRING_ELT(x, 0));
  return true;
}
