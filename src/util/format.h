// printf-style formatting into standard strings: the one formatting helper of
// the module, shared by the provider frame and the R-free libraries. It
// depends on nothing but the C++ standard library.
#ifndef TARVEX_UTIL_FORMAT_H
#define TARVEX_UTIL_FORMAT_H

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

#endif
