// printf-style formatting into standard strings, and the module's way of
// raising a fatal error. Free of R, so the reading libraries can use it.
#ifndef TARVEX_FRAME_FORMAT_H
#define TARVEX_FRAME_FORMAT_H

#include <cstdarg>
#include <string>

// Formats `fmt` with `args` into `target`, replacing its content. The buffer
// grows from 100 characters until the text fits; `args` itself is not consumed.
void string_vsnprintf(const char* fmt, va_list args, std::string& target);

// Returns the formatted text as a new string.
std::string string_snprintf(const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Throws std::runtime_error whose message is exactly the formatted text.
[[noreturn]] void qzThrow(const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
