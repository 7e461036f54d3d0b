// The provider side of the host's data-loading contract: the class template
// that gives each provider its clone, the path option every provider reads,
// and the step that hands loaded values to the host's columns.
#ifndef TARVEX_FRAME_LOAD_DATA_PROVIDER_H
#define TARVEX_FRAME_LOAD_DATA_PROVIDER_H

#include <Corvane/DataProviders.h>

// Sets provider.genotypePath from the S4 slot "path" of `options` and
// provider.pathTail from what follows its last '/' or '\'. Throws
// LoadDataError (input) with Rcpp's texts ("Not an S4 object.", "No such
// slot: path.", "Not compatible with STRSXP: [type=...].") or "<sourceName>:
// you must specify exactly one file from which to read data", and
// "<sourceName>: the path of the PGEN file is NA" or "... is empty", naming
// the provider's kind; both strings are then left as they were.
void requireFileOf(LoadDataProviderBase& provider, SEXP options);

// Points valueArray of each data column at the column's buffer in buffer set 0.
void publishValuesOf(LoadDataProviderBase& provider);

template <typename Provider>
class LoadDataProvider : public LoadDataProviderBase {
 public:
  // A new provider of the same kind in the empty state; nothing is copied.
  LoadDataProviderBase* clone() override { return new Provider(); }

 protected:
  void requireFile(SEXP options) { requireFileOf(*this, options); }
  void publishValues() { publishValuesOf(*this); }
};

#endif
