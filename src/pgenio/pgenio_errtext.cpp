/*
 * Turns failures into message text and result codes: it formats into a caller's buffer, picks the
 * cause of a failed read from the stream's flags or errno, and closes streams without replacing an
 * earlier error code.
 */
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

bool CloseFileChecked(FILE** ffp, PglErr* reterrp) {
  FILE* ff = *ffp;
  if (!ff) return false;
  // Sampled before fclose, after which the stream may not be touched.
  const bool had_error = std::ferror(ff) != 0;
  const bool close_failed = std::fclose(ff) != 0;
  *ffp = nullptr;
  if ((had_error || close_failed) && *reterrp == PglErr::Success) {
    *reterrp = PglErr::ReadFail;
    return true;
  }
  return false;
}

}  // namespace pgenio
