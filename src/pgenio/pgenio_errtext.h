// Internal to pgenio: writing messages into the caller's error-text buffer.
#pragma once

#include <cstdint>
#include <cstdio>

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

// Little-endian loads from file bytes.
inline uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadLe64(const unsigned char* p) {
  return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}

}  // namespace pgenio
