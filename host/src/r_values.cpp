// Reading the host's settings from R values, and making R strings (see r_values.h).
#include "r_values.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

// Turns R vectors into checked C++ values and C++ strings into R strings. wholeNumber and shown
// treat whatever is not INTSXP as double, so their callers check isNumber and the index first, as
// countSetting does. In the other direction, strings and charReusing both create their R strings
// through charOf.
void raiseInputError(const char* text) {
  SEXP ns = PROTECT(R_FindNamespace(Rf_mkString("Corvane")));
  SEXP call = PROTECT(Rf_lang2(Rf_install("raiseInputError"), Rf_mkString(text)));
  Rf_eval(call, ns);
  UNPROTECT(2);
  Rf_error("%s", text);  // the R function does not return
}

bool storable(const std::string& text) {
  // The length limit keeps charOf's cast to int from overflowing.
  return text.size() <= static_cast<size_t>(INT_MAX) && memchr(text.data(), 0, text.size()) == nullptr;
}

SEXP charOf(const std::string& text) { return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_NATIVE); }

SEXP charReusing(const std::string& text, SEXP last) {
  if (static_cast<size_t>(LENGTH(last)) == text.size() && memcmp(R_CHAR(last), text.data(), text.size()) == 0) {
    return last;
  }
  return charOf(text);
}

SEXP strings(const std::string* first, size_t n) {
  // Stays protected through the loop, since each charOf may allocate and trigger a garbage
  // collection.
  SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(n)));
  for (size_t i = 0; i < n; ++i) SET_STRING_ELT(out, static_cast<R_xlen_t>(i), charOf(first[i]));
  UNPROTECT(1);
  return out;
}

std::string shown(SEXP x, R_xlen_t i) {
  if (TYPEOF(x) == INTSXP) {
    return INTEGER(x)[i] == NA_INTEGER ? "NA" : std::to_string(INTEGER(x)[i]);
  }
  const double v = REAL(x)[i];
  // Must precede the ISNAN test, which is also true for NA.
  if (ISNA(v)) return "NA";
  if (ISNAN(v)) return "NaN";
  if (!R_FINITE(v)) return v > 0 ? "Inf" : "-Inf";
  char text[64];
  snprintf(text, sizeof text, "%.15g", v);
  return text;
}

bool wholeNumber(SEXP x, R_xlen_t i, int largest, int* out) {
  if (TYPEOF(x) == INTSXP) {
    const int v = INTEGER(x)[i];
    if (v == NA_INTEGER || v < 0 || v > largest) return false;
    *out = v;
    return true;
  }
  const double v = REAL(x)[i];
  // The negated range test also refuses NaN, and it runs before the cast, which is undefined for a
  // double outside int's range. 2.5 passes the range but casts to 2, so it is refused; 3.0 is
  // accepted.
  if (!(v >= 0 && v <= largest) || v != static_cast<double>(static_cast<int>(v))) return false;
  *out = static_cast<int>(v);
  return true;
}

bool isNumber(SEXP x) { return TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP; }

int countSetting(SEXP x, const char* name, const std::string& sourceName) {
  int value = 0;
  // The order matters: element 0 is read only once x is known to be numeric and of length one.
  if (!isNumber(x) || Rf_xlength(x) != 1 || !wholeNumber(x, 0, INT_MAX, &value)) {
    const std::string given = !isNumber(x)         ? std::string("a ") + Rf_type2char(TYPEOF(x)) + " value"
                              : Rf_xlength(x) != 1 ? std::to_string(Rf_xlength(x)) + " values"
                                                   : shown(x, 0);
    throw LoadDataError(LoadDataInputError,
                        sourceName + ": " + name + " must be one whole number from 0 to 2147483647, not " + given);
  }
  return value;
}

bool isName(SEXP x) {
  return TYPEOF(x) == STRSXP && Rf_xlength(x) == 1 && STRING_ELT(x, 0) != NA_STRING && R_CHAR(STRING_ELT(x, 0))[0] != 0;
}

std::vector<std::string> stringsOf(SEXP x) {
  std::vector<std::string> out;
  // An NA element arrives as the ordinary text "NA".
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) out.push_back(R_CHAR(STRING_ELT(x, i)));
  return out;
}
