// The module's entry point: R calls R_init_tarvex once when it loads the
// library. It fetches the host's registration routine and hands it the two
// provider prototypes; its only .Call routines are the scan's models. This is
// the one file that knows both providers: the frame they build on knows neither.
// The providers' headers come before R's, whose macros (length, error) would
// otherwise rewrite the C++ standard library's declarations.
#include "bgen/LoadDataBGENProvider.h"
#include "pgen/LoadDataPGENProvider.h"

#include <Corvane/DataProviders.h>

#include "scan/scan_calls.h"

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

// Hands the host one empty "pgen" prototype, then one empty "bgen" prototype,
// each with LoadDataApiVersion and the size of the shared base record. The
// host owns them from then on.
static void setup2(AddLoadDataProviderFn addProvider) {
  const int baseSize = static_cast<int>(sizeof(LoadDataProviderBase));
  addProvider(LoadDataApiVersion, baseSize, new LoadDataPGENProvider());
  addProvider(LoadDataApiVersion, baseSize, new LoadDataBGENProvider());
}

// The scan's per-variant models (R/scan_*.R calls them).
static const R_CallMethodDef callEntries[] = {
    {"tarvex_scan_model", reinterpret_cast<DL_FUNC>(&tarvex_scan_model), 3},
    {"tarvex_scan_fit", reinterpret_cast<DL_FUNC>(&tarvex_scan_fit), 2},
    {"tarvex_scan_status_texts", reinterpret_cast<DL_FUNC>(&tarvex_scan_status_texts), 0},
    {NULL, NULL, 0}};

extern "C" void R_init_tarvex(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callEntries, NULL, NULL);
  R_useDynamicSymbols(dll, TRUE);
  AddLoadDataProviderFn addProvider =
      reinterpret_cast<AddLoadDataProviderFn>(R_GetCCallable("Corvane", "AddLoadDataProvider"));
  setup2(addProvider);
}
