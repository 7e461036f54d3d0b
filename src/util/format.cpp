/*
 * Formats printf-style text by trying a buffer and retrying at the size vsnprintf reports; the
 * variadic function wraps the va_list one.
 */
#include "util/format.h"

#include <cstdio>

void string_vsnprintf(const char* fmt, va_list args, std::string& target) {
  size_t capacity = 100;
  for (;;) {
    target.resize(capacity);
    va_list attempt;
    va_copy(attempt, args);  // every attempt must see the arguments from the start
    const int n = vsnprintf(&target[0], capacity, fmt, attempt);
    va_end(attempt);
    if (n >= 0 && static_cast<size_t>(n) < capacity) {
      target.resize(static_cast<size_t>(n));
      return;
    }
    // A text of 250 characters returns 250, so the next try gets 251, with room for the
    // terminator.
    capacity = n < 0 ? capacity * 2 : static_cast<size_t>(n) + 1;
  }
}

std::string string_snprintf(const char* fmt, ...) {
  std::string out;
  va_list args;
  va_start(args, fmt);
  string_vsnprintf(fmt, args, out);
  va_end(args);
  return out;
}
