// Provider registration: the C-callable that provider packages fetch.
#include "corvane.h"

#include <cstdio>

std::vector<Registration>& registry() {
  static std::vector<Registration> prototypes;
  return prototypes;
}

extern "C" void AddLoadDataProvider(double version, int baseSize, LoadDataProviderBase* prototype) {
  char message[256];
  message[0] = 0;
  if (version != LoadDataApiVersion) {
    snprintf(message, sizeof message, "AddLoadDataProvider: interface version %.17g is not the host's %.17g", version,
             LoadDataApiVersion);
  } else if (baseSize != static_cast<int>(sizeof(LoadDataProviderBase))) {
    snprintf(message, sizeof message, "AddLoadDataProvider: base record size %d differs from the host's %d", baseSize,
             static_cast<int>(sizeof(LoadDataProviderBase)));
  }
  if (message[0]) {
    delete prototype;  // ownership came with the call
    Rf_error("%s", message);
  }
  Registration entry;
  entry.kind = prototype->getName();
  entry.version = version;
  entry.baseSize = baseSize;
  entry.prototype.reset(prototype);
  registry().push_back(std::move(entry));
}

extern "C" SEXP corvane_registrations() {
  const std::vector<Registration>& regs = registry();
  const R_xlen_t n = static_cast<R_xlen_t>(regs.size());
  SEXP kind = PROTECT(Rf_allocVector(STRSXP, n));
  SEXP version = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP size = PROTECT(Rf_allocVector(INTSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SET_STRING_ELT(kind, i, Rf_mkChar(regs[i].kind.c_str()));
    REAL(version)[i] = regs[i].version;
    INTEGER(size)[i] = regs[i].baseSize;
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, kind);
  SET_VECTOR_ELT(out, 1, version);
  SET_VECTOR_ELT(out, 2, size);
  UNPROTECT(4);
  return out;
}

namespace {
// A provider that only exists to exercise the registration checks.
class ProbeProvider : public LoadDataProviderBase {
 public:
  void loadRowImpl(int) override {}
  const char* getName() override { return "probe"; }
  void init(SEXP) override {}
  LoadDataProviderBase* clone() override { return new ProbeProvider(); }
};
}  // namespace

// Registers a probe through the C-callable, as another package would.
extern "C" SEXP corvane_register_for_test(SEXP version, SEXP baseSize) {
  const double v = Rf_asReal(version);
  int size = Rf_asInteger(baseSize);
  if (size == NA_INTEGER) size = static_cast<int>(sizeof(LoadDataProviderBase));
  AddLoadDataProviderFn add = reinterpret_cast<AddLoadDataProviderFn>(R_GetCCallable("Corvane", "AddLoadDataProvider"));
  add(v, size, new ProbeProvider());
  return R_NilValue;
}
