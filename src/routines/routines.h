// The package's own .Call routines, for its R functions (genotypes() and the
// test files' writers); the providers themselves offer R none.
#ifndef TARVEX_ROUTINES_ROUTINES_H
#define TARVEX_ROUTINES_ROUTINES_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

// The table of every routine, ending in the all-null entry R_registerRoutines needs.
extern const R_CallMethodDef kTarvexCallEntries[];

extern "C" {
// The sample IDs of the genotype file `path` of provider `kind` ("pgen" or
// "bgen"), from its .psam or .fam or the BGEN sample block, with the count:
// list(count, ids); ids is NULL when the file lists none.
SEXP tarvex_sample_ids(SEXP kind, SEXP path);
// The identity of every variant of `path`, in the provider's row order, read
// from the .pvar or .bim beside it, or from the BGEN file's .bgi `index`:
// list(variant_id, chromosome, position, effect_allele, other_allele).
SEXP tarvex_variant_table(SEXP kind, SEXP path, SEXP index);
// The chromosome and position columns alone of that table, in the same
// order: list(chromosome, position), for the scan's shard plans.
SEXP tarvex_variant_positions(SEXP kind, SEXP path, SEXP index);
// The project's writers, for tests and examples: the text `description`
// (one string) as the writers' command-line front ends read it on standard input.
SEXP tarvex_write_pgen(SEXP path, SEXP description);
SEXP tarvex_write_bgen(SEXP path, SEXP description);
SEXP tarvex_exec_bgi(SEXP path, SEXP sql);
}

#endif
