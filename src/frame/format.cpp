/*
 * Formats the arguments into a local string, ending the argument list before throwing it.
 */
#include "frame/format.h"

#include <cstdarg>
#include <stdexcept>
#include <string>

void qzThrow(const char* fmt, ...) {
  std::string message;
  va_list args;
  va_start(args, fmt);
  string_vsnprintf(fmt, args, message);
  va_end(args);
  throw std::runtime_error(message);
}
