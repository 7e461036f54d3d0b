// Internal to pgenio: how failures are reported. Messages go into the
// caller's error-text buffer; a failed read or close becomes a result code.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pgenio/pgenio.h"

namespace pgenio {

// Formats a message into errstr_buf, cut to kPglErrorTextBytes and always
// terminated. A null buffer is left alone.
void SetErrorText(char* errstr_buf, const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Why a read of ff failed, for "read failure: %s" messages: "unexpected end of
// file" when the stream reached its end without an error (errno then says
// nothing), else the system's text for errno.
const char* ReadFailureCause(FILE* ff);

// Closes *ffp if open and nulls it (the cleanup of file-info records and
// readers). Returns true and sets *reterrp to ReadFail when the stream was in
// an error state or its close failed and *reterrp was Success; otherwise
// returns false and leaves *reterrp alone.
[[nodiscard]] bool CloseFileChecked(FILE** ffp, PglErr* reterrp);

// The library's words for the two reads that return NotYetSupported; the
// reads have no error-text buffer, so a caller reporting one takes its text
// from here. PgrGet1D: one allele's dosages of a variant of more than two
// alleles. ParseDosage16: dosage values counted for other than two alleles.
constexpr char kPgrGet1DMultiallelicText[] = "pgenio: multiallelic variants not yet supported by PgrGet1D()\n";
constexpr char kParseDosage16MultiallelicText[] =
    "pgenio: multiallelic variants not yet supported by ParseDosage16()\n";

}  // namespace pgenio
