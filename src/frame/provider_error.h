// The one wording of a provider's error, "<source>: <file>: <what>", and the
// cleaning every message gets on its way to the user: bytes that are not
// UTF-8 (a sample or variant ID, a path) are escaped as \xNN, so that R can
// take the message apart with substr() and friends, and no message ends in a
// newline (the PGEN library ends its texts in one). Checkpoint values are
// never cleaned: they keep the file's bytes. Every error is thrown as the
// host's LoadDataError with the kind the throwing call names (file: a file
// that is missing, of another kind, cut short or damaged; input: the caller's
// options, rowCount, samples, type or row; data: the values of a damaged
// record), so that callers catch failures by kind without reading the text.
// Free of R: the host turns the exception into an R error once the
// provider's call has returned.
#ifndef TARVEX_FRAME_PROVIDER_ERROR_H
#define TARVEX_FRAME_PROVIDER_ERROR_H

#include <Corvane/DataProviders.h>

#include <cstdint>
#include <string>

#include "util/format.h"

// `text` with each byte that does not belong to a well-formed UTF-8 sequence
// written as \xNN (two lowercase hex digits), and without trailing newlines,
// carriage returns and spaces.
std::string MessageText(const std::string& text);

// "<sourceName>: <file>: <what>", cleaned as MessageText does; without the
// file part when `file` is empty (the text names it already, or there is
// none), without the source part when sourceName is null or empty.
std::string ProviderMessage(const char* sourceName, const std::string& file, const std::string& what);

// What is wrong with a row outside a file of `variants` variants (rows count
// from 0): "row 6 is past the last variant: the file has 6 variants, rows 0
// to 5", "row -1 does not exist: rows count from 0".
std::string RowOutsideText(long long row, long long variants);

// Throws LoadDataError of `kind` with ProviderMessage(sourceName, file, what).
[[noreturn]] void throwProviderError(LoadDataErrorKind kind, const char* sourceName, const std::string& file,
                                     const std::string& what);

// The same, with `what` formatted printf-style. Numbers that a user gave
// are printed with %.17g, so that 5.0000000001 does not read as 5.
[[noreturn]] void throwProviderErrorf(LoadDataErrorKind kind, const char* sourceName, const std::string& file,
                                      const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// When every sample is kept, the data's rowCount must be the file's sample
// count: otherwise throws an input error that says both numbers and what to
// pass. `dataLabel` names the model data (null or empty: "model data").
void requireRowsMatchSamples(const char* sourceName, const char* dataLabel, int rowCount, const std::string& file,
                             uint32_t fileSamples);

// Throws LoadDataError of `kind` with the formatted text, cleaned as
// MessageText does: for texts that name no source or file of their own (the
// dosage setter's), which the provider words around them, keeping the kind.
[[noreturn]] void throwFormatted(LoadDataErrorKind kind, const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#endif
