#include "routines/routines.h"

const R_CallMethodDef kTarvexCallEntries[] = {
    {"tarvex_sample_ids", (DL_FUNC)&tarvex_sample_ids, 2}, {"tarvex_variant_table", (DL_FUNC)&tarvex_variant_table, 3},
    {"tarvex_write_pgen", (DL_FUNC)&tarvex_write_pgen, 2}, {"tarvex_write_bgen", (DL_FUNC)&tarvex_write_bgen, 2},
    {"tarvex_exec_bgi", (DL_FUNC)&tarvex_exec_bgi, 2},     {NULL, NULL, 0}};
