/*
 * Builds the table from which R registers the package's .Call routines; each row's number is the
 * argument count R checks on a call, so it must change together with that routine's parameter
 * list.
 */
#include "routines/routines.h"

#include "scan/scan_calls.h"

const R_CallMethodDef kTarvexCallEntries[] = {
    {"tarvex_sample_ids", (DL_FUNC)&tarvex_sample_ids, 2}, {"tarvex_variant_table", (DL_FUNC)&tarvex_variant_table, 3},
    {"tarvex_write_pgen", (DL_FUNC)&tarvex_write_pgen, 2}, {"tarvex_write_bgen", (DL_FUNC)&tarvex_write_bgen, 2},
    {"tarvex_exec_bgi", (DL_FUNC)&tarvex_exec_bgi, 2},
    {"tarvex_variant_positions", (DL_FUNC)&tarvex_variant_positions, 3},
    // The scan's per-variant models (R/scan_*.R calls them).
    {"tarvex_scan_model", (DL_FUNC)&tarvex_scan_model, 3},
    {"tarvex_scan_fit", (DL_FUNC)&tarvex_scan_fit, 2},
    {"tarvex_scan_status_texts", (DL_FUNC)&tarvex_scan_status_texts, 0},
    {NULL, NULL, 0}};
