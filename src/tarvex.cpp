// The module's entry point: R calls R_init_tarvex once when it loads the
// library. The module offers R no routines of its own; it fetches the host's
// registration routine and hands it the two provider prototypes.
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "frame/registration.h"

// Only the table's terminator: no .Call routine.
static const R_CallMethodDef callEntries[] = {{NULL, NULL, 0}};

extern "C" void R_init_tarvex(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callEntries, NULL, NULL);
  R_useDynamicSymbols(dll, TRUE);
  AddLoadDataProviderFn addProvider =
      reinterpret_cast<AddLoadDataProviderFn>(R_GetCCallable("Corvane", "AddLoadDataProvider"));
  setup2(addProvider);
}
