// The options' slot "samples", read from R into the request that every
// provider resolves against its file (select/sample_selection.h).
#ifndef TARVEX_FRAME_SAMPLES_OPTION_H
#define TARVEX_FRAME_SAMPLES_OPTION_H

#include <string>

#include "select/sample_selection.h"

// R's object handle, declared as R's headers declare it.
typedef struct SEXPREC* SEXP;

// The request that the slot "samples" of the S4 object `options` holds: no
// such slot, or NULL, selects every sample; whole numbers (integer or double)
// are 1-based indices; a character vector holds sample IDs, taken as bytes.
// Throws sample_select::SampleSelectionError for a factor or any other type
// and for what SampleRequest::ofIndices and ofIds refuse. Uses only R calls
// that cannot raise an R error.
sample_select::SampleRequest ReadSamplesOption(SEXP options);

// Throws `e` as "<sourceName>: <file>: <its text>" with the kind of its fault:
// a fault of the file's own sample list (one ID per sample, none twice) is
// the file's; every other fault is the caller's input.
[[noreturn]] void throwSelectionError(const char* sourceName, const std::string& file,
                                      const sample_select::SampleSelectionError& e);

#endif
