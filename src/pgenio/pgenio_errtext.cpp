#include "pgenio/pgenio_errtext.h"

#include <cstdarg>
#include <cstdio>

#include "pgenio/pgenio.h"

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

}  // namespace pgenio
