// The module's entry point: R calls R_init_tarvex once when it loads the
// library. It registers the package's own routines (src/routines), fetches
// the host's registration routine and hands it the three provider
// prototypes. This is the one file that knows the providers: the frame they
// build on knows none.
// The providers' headers come before R's, whose macros (length, error) would
// otherwise rewrite the C++ standard library's declarations.
#include "bgen/provider.h"
#include "pgen/provider.h"
#include "routines/routines.h"
#include "vcf/vcf_provider.h"

#include <Corvane/DataProviders.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

// Hands the host one empty "pgen" prototype, one empty "bgen" prototype and
// one empty "vcf" prototype, in that order, each with LoadDataApiVersion and the size of the shared base record. The
// host owns them from then on.
static void setup2(AddLoadDataProviderFn addProvider) {
  const int baseSize = static_cast<int>(sizeof(LoadDataProviderBase));
  addProvider(LoadDataApiVersion, baseSize, new LoadDataPGENProvider());
  addProvider(LoadDataApiVersion, baseSize, new LoadDataBGENProvider());
  addProvider(LoadDataApiVersion, baseSize, new LoadDataVCFProvider());
}

extern "C" void R_init_tarvex(DllInfo* dll) {
  R_registerRoutines(dll, NULL, kTarvexCallEntries, NULL, NULL);
  R_useDynamicSymbols(dll, TRUE);
  AddLoadDataProviderFn addProvider =
      reinterpret_cast<AddLoadDataProviderFn>(R_GetCCallable("Corvane", "AddLoadDataProvider"));
  setup2(addProvider);
}
