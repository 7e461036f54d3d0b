// Internals shared by the files of the stand-in host.
#ifndef CORVANE_INTERNAL_H
#define CORVANE_INTERNAL_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <Corvane/DataProviders.h>

#include <memory>
#include <string>
#include <vector>

struct Registration {
  std::string kind;
  double version;
  int baseSize;
  std::unique_ptr<LoadDataProviderBase> prototype;
};

// Prototypes in the order they were registered.
std::vector<Registration>& registry();

// The host's own test provider, which dataSource() makes for the kind
// kProbeKind without registering it, so that registrations() lists only the
// providers' kinds.
LoadDataProviderBase* probePrototype();
static const char kProbeKind[] = "corvane-probe";

extern "C" {
void AddLoadDataProvider(double version, int baseSize, LoadDataProviderBase* prototype);
SEXP corvane_registrations();
SEXP corvane_register_for_test(SEXP version, SEXP baseSize);
SEXP corvane_data_source(SEXP kind, SEXP options, SEXP rowCount, SEXP numeric, SEXP levels, SEXP checkpoint,
                         SEXP columns, SEXP sourceName, SEXP dataLabel, SEXP hostCheckpoints);
SEXP corvane_load_rows(SEXP src, SEXP rows, SEXP asMatrix, SEXP anyRow, SEXP rowNames, SEXP variantNames);
SEXP corvane_num_variants(SEXP src);
SEXP corvane_open_count(SEXP src);
SEXP corvane_checkpoint_names(SEXP src);
SEXP corvane_checkpoint_strings(SEXP src);
SEXP corvane_close_source(SEXP src);
SEXP corvane_provider_fields(SEXP src);
SEXP corvane_add_null_buffers(SEXP src, SEXP count);
SEXP corvane_source_summary(SEXP src);
}

#endif
