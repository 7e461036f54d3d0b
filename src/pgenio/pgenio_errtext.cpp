#include "pgenio/pgenio_errtext.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pgenio/pgenio_internal.h"

namespace pgenio {

void SetErrorText(char* errstr_buf, const char* fmt, ...) {
  if (!errstr_buf) {
    return;
  }
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(errstr_buf, kPglErrorTextBytes, fmt, args);
  va_end(args);
}

const char* ReadFailureCause(FILE* ff) {
  if (ff && std::feof(ff) && !std::ferror(ff)) return "unexpected end of file";
  return std::strerror(errno);
}

}  // namespace pgenio
