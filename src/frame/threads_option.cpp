/*
 * Settles the thread count from the R option first, the environment variable second and 1 last. An
 * option that is set decides alone: a bad value is refused, without falling back to the variable.
 */
#define R_NO_REMAP
#include <Rinternals.h>

#include "frame/threads_option.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "frame/provider_error.h"

namespace {

[[noreturn]] void refuse(const char* sourceName, const char* setting, const std::string& given) {
  throwProviderErrorf(LoadDataInputError, sourceName, "",
                      "%s must be a whole number from 1 to %u, not %s: give the number of threads each source decodes "
                      "on (1 for none)",
                      setting, kMaxThreads, given.c_str());
}

}  // namespace

unsigned ReadThreadsOption(const char* sourceName) {
  SEXP value = Rf_GetOption1(Rf_install("tarvex.threads"));
  if (value != R_NilValue) {
    const char* setting = "tarvex.threads";
    const int type = TYPEOF(value);
    // The factor test is needed because a factor also has type INTSXP. A wrong length is reported
    // before a wrong type, so c(2, 4) reads as "2 values".
    if ((type != INTSXP && type != REALSXP) || Rf_xlength(value) != 1 || Rf_isFactor(value)) {
      refuse(sourceName, setting,
             Rf_xlength(value) != 1 ? string_snprintf("%lld values", static_cast<long long>(Rf_xlength(value)))
                                    : std::string("a ") + Rf_type2char(static_cast<SEXPTYPE>(type)));
    }
    const double k = type == INTSXP ? (INTEGER(value)[0] == NA_INTEGER ? NAN : INTEGER(value)[0]) : REAL(value)[0];
    // Written as a negated condition so that NaN, which fails every comparison, is refused too.
    // 4.5 lies in range but differs from its floor of 4, and 256 is the last value accepted.
    if (!(k >= 1 && k <= kMaxThreads && k == std::floor(k))) {
      refuse(sourceName, setting, std::isnan(k) ? std::string("NA") : string_snprintf("%.17g", k));
    }
    return static_cast<unsigned>(k);
  }
  const char* text = std::getenv("TARVEX_THREADS");
  // A variable set to an empty string counts as unset.
  if (!text || !*text) return 1;
  char* end = nullptr;
  const long k = std::strtol(text, &end, 10);
  // `end` must reach the terminator, so "8x" stops at 'x' and is refused, as is "abc", where
  // nothing is parsed. A number too large for long comes back as the largest long and fails the
  // upper bound.
  if (*end != 0 || k < 1 || k > static_cast<long>(kMaxThreads)) {
    refuse(sourceName, "TARVEX_THREADS", "\"" + std::string(text) + "\"");
  }
  return static_cast<unsigned>(k);
}
