// The options' slots "region" and "variants", read from R into the request
// that every provider resolves against its file (select/variant_selection.h).
#ifndef TARVEX_FRAME_VARIANTS_OPTION_H
#define TARVEX_FRAME_VARIANTS_OPTION_H

#include <string>

#include "select/sample_selection.h"
#include "select/variant_selection.h"

typedef struct SEXPREC* SEXP;

// No such slots, or NULL in both, chooses every variant; region is one text
// "chr:from-to"; variants a character vector of IDs, taken as bytes. Throws
// variant_select::VariantSelectionError for any other value and for both
// given at once. Uses only R calls that cannot raise an R error.
variant_select::VariantRequest ReadVariantsOption(SEXP options);

// Throws `e` as the provider's error of kind input (the options ask for what
// the file does not hold), after "<sourceName>: <file>: ".
[[noreturn]] void throwVariantSelectionError(const char* sourceName, const std::string& file,
                                             const variant_select::VariantSelectionError& e);

// The options' selections of rows and of variants, as a provider's init reads
// them: `samples` (ReadSamplesOption) and the region or variants
// (ReadVariantsOption). On a fault both are left choosing everything and the
// fault is thrown as the provider's error (throwSelectionError,
// throwVariantSelectionError), naming `file`.
void ReadSelectionOptions(SEXP options, const char* sourceName, const std::string& file,
                          sample_select::SampleRequest* samples, variant_select::VariantRequest* variants);

#endif
