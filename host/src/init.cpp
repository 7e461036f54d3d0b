// Routine registration: the .Call entry points of the R functions, and the
// C-callable through which provider packages register their prototypes.
#include "corvane.h"

#include <R_ext/Rdynload.h>

// Tells R, when the package's library is loaded, which C functions .Call may reach and with how
// many arguments. R_init_Corvane hands over this table and also publishes AddLoadDataProvider by
// name to the C code of other packages. Each number must equal the function's count of SEXP
// parameters, since R checks calls against it: corvane_load_rows takes 6. The null row ends the
// table, so new entries go above it.
static const R_CallMethodDef callMethods[] = {{"corvane_registrations", (DL_FUNC)&corvane_registrations, 0},
                                              {"corvane_register_for_test", (DL_FUNC)&corvane_register_for_test, 2},
                                              {"corvane_data_source", (DL_FUNC)&corvane_data_source, 10},
                                              {"corvane_load_rows", (DL_FUNC)&corvane_load_rows, 6},
                                              {"corvane_num_variants", (DL_FUNC)&corvane_num_variants, 1},
                                              {"corvane_open_count", (DL_FUNC)&corvane_open_count, 1},
                                              {"corvane_checkpoint_names", (DL_FUNC)&corvane_checkpoint_names, 1},
                                              {"corvane_checkpoint_strings", (DL_FUNC)&corvane_checkpoint_strings, 1},
                                              {"corvane_close_source", (DL_FUNC)&corvane_close_source, 1},
                                              {"corvane_provider_fields", (DL_FUNC)&corvane_provider_fields, 1},
                                              {"corvane_add_null_buffers", (DL_FUNC)&corvane_add_null_buffers, 2},
                                              {"corvane_source_summary", (DL_FUNC)&corvane_source_summary, 1},
                                              {NULL, NULL, 0}};

extern "C" void R_init_Corvane(DllInfo* dll) {
  R_registerRoutines(dll, NULL, callMethods, NULL, NULL);
  // FALSE makes R look up a routine named by a string in the table alone, not among the library's
  // exported symbols.
  R_useDynamicSymbols(dll, FALSE);
  R_RegisterCCallable("Corvane", "AddLoadDataProvider", (DL_FUNC)&AddLoadDataProvider);
}
