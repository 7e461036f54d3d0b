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
// A provider that exercises the registration checks and, registered at the
// host's version, the host's side of a load: each row's values are the row
// number, its SNP checkpoint is "v<row>", and from the first load on its rows
// are named by the sample IDs given as the options' `samples` (when they are
// strings), as a provider names them once it has read its sample list.
class ProbeProvider : public LoadDataProviderBase {
 public:
  void loadRowImpl(int row) override {
    rowIds = ids;
    if (valueBuffers.empty() || !valueBuffers[0]) return;
    HostColumn& column = (*hostColumns)[static_cast<size_t>(targetColumns[0])];
    if (targetTypes[0] == LoadDataNumericType) {
      double* out = static_cast<double*>(valueBuffers[0]);
      for (int i = 0; i < rowCount; ++i) out[i] = row;
    } else {
      int* out = static_cast<int*>(valueBuffers[0]);
      for (int i = 0; i < rowCount; ++i) out[i] = 1;
    }
    column.valueArray = valueBuffers[0];
    if (checkpointWanted) (*checkpointStrings)[static_cast<size_t>(checkpointIndex)] = "v" + std::to_string(row);
  }
  int getNumVariants() override { return 10; }
  const char* getName() override { return "probe"; }
  void init(SEXP options) override {
    genotypePath = "probe";
    SEXP samples = Rf_install("samples");
    if (!R_has_slot(options, samples)) return;
    SEXP given = R_do_slot(options, samples);
    if (TYPEOF(given) != STRSXP) return;
    for (R_xlen_t i = 0; i < Rf_xlength(given); ++i) ids.push_back(R_CHAR(STRING_ELT(given, i)));
  }
  void addCheckpointColumns(std::vector<std::string>& names) override {
    checkpointIndex = static_cast<int>(names.size());
    names.push_back("SNP");
  }
  LoadDataProviderBase* clone() override { return new ProbeProvider(); }

 private:
  std::vector<std::string> ids;
  int checkpointIndex = 0;
};
}  // namespace

LoadDataProviderBase* probePrototype() {
  static ProbeProvider probe;
  return &probe;
}

// Registers a probe through the C-callable, as another package would.
extern "C" SEXP corvane_register_for_test(SEXP version, SEXP baseSize) {
  const double v = Rf_asReal(version);
  int size = Rf_asInteger(baseSize);
  if (size == NA_INTEGER) size = static_cast<int>(sizeof(LoadDataProviderBase));
  AddLoadDataProviderFn add = reinterpret_cast<AddLoadDataProviderFn>(R_GetCCallable("Corvane", "AddLoadDataProvider"));
  add(v, size, new ProbeProvider());
  return R_NilValue;
}
