// The module's way of raising a fatal provider error, worded with the shared
// formatting helper. Free of R: the host's wrappers turn the exception into an
// R error once the provider's call has returned.
#ifndef TARVEX_FRAME_FORMAT_H
#define TARVEX_FRAME_FORMAT_H

#include "util/format.h"

// Throws std::runtime_error whose message is exactly the formatted text.
[[noreturn]] void qzThrow(const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
