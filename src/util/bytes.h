// Byte-level helpers shared by the file-reading libraries: little-endian loads
// (both PGEN and BGEN store their integers little-endian, whatever the host)
// and rounding-up division. Header-only and free of any other dependency.
#ifndef TARVEX_UTIL_BYTES_H
#define TARVEX_UTIL_BYTES_H

#include <cstdint>

namespace util {

// The unsigned integer stored little-endian at p. The caller guarantees that
// p points at 2, 4 or 8 readable bytes; no alignment is needed. Compilers turn
// each into a single load on little-endian hosts.
inline uint16_t LoadLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t LoadLe64(const unsigned char* p) {
  return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}

// val / divisor rounded up; divisor must not be 0, and val + divisor - 1 must
// not overflow (the libraries only pass counts far below 2^63).
constexpr uint64_t DivUp(uint64_t val, uint64_t divisor) { return (val + divisor - 1) / divisor; }

}  // namespace util

#endif
