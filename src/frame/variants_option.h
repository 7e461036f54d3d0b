// The options' slots "region" and "variants", read from R into the request
// that every provider resolves against its file (select/variant_selection.h).
#ifndef TARVEX_FRAME_VARIANTS_OPTION_H
#define TARVEX_FRAME_VARIANTS_OPTION_H

#include <string>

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

#endif
