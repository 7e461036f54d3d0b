// The module's entry point: R calls R_init_tarvex once when it loads the
// library, and the module hands the host one prototype of each provider.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include "bgen/LoadDataBGENProvider.h"
#include "frame/LoadDataProvider.h"
#include "pgen/LoadDataPGENProvider.h"

// The module offers R no routines of its own: only the table's terminator.
static const R_CallMethodDef callEntries[] = {{NULL, NULL, 0}};

static void setup2(AddLoadDataProviderFn addProvider) {
  const int baseSize = static_cast<int>(sizeof(LoadDataProviderBase));
  addProvider(LoadDataApiVersion, baseSize, new LoadDataPGENProvider());
  addProvider(LoadDataApiVersion, baseSize, new LoadDataBGENProvider());
}

extern "C" void R_init_tarvex(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callEntries, NULL, NULL);
  R_useDynamicSymbols(dll, TRUE);
  AddLoadDataProviderFn addProvider =
      reinterpret_cast<AddLoadDataProviderFn>(R_GetCCallable("Corvane", "AddLoadDataProvider"));
  setup2(addProvider);
}
