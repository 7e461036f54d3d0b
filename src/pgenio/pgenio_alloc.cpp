// Aligned blocks for the caller's arenas, and reads of large blocks.
#include <cstdlib>
#include <cstring>

#include "pgenio/pgenio_internal.h"

namespace pgenio {

uint64_t g_failed_alloc_attempt_size = 0;

BoolErr aligned_malloc(uintptr_t size, uintptr_t alignment, void** aligned_pp) {
  // The extra `alignment` bytes always leave room for the system pointer
  // below the aligned address, since alignment is at least 8.
  const uintptr_t request = size + alignment;
  if (request < size) {
    // The padded size does not fit: record the size asked for.
    g_failed_alloc_attempt_size = size;
    return true;
  }
  unsigned char* raw = static_cast<unsigned char*>(std::malloc(request));
  if (!raw) {
    g_failed_alloc_attempt_size = request;
    return true;
  }
  const uintptr_t addr = (reinterpret_cast<uintptr_t>(raw) + alignment) & ~(alignment - 1);
  unsigned char* aligned = raw + (addr - reinterpret_cast<uintptr_t>(raw));
  std::memcpy(aligned - sizeof(void*), &raw, sizeof(void*));
  *aligned_pp = aligned;
  return false;
}

void aligned_free(void* aligned_ptr) {
  if (!aligned_ptr) {
    return;
  }
  void* raw;
  std::memcpy(&raw, static_cast<unsigned char*>(aligned_ptr) - sizeof(void*), sizeof(void*));
  std::free(raw);
}

// Some C runtimes cannot read 2 GiB or more in one call.
constexpr uint64_t kMaxBytesPerFread = 0x7ffff000;

BoolErr fread_checked(void* buf, uint64_t len, FILE* stream) {
  unsigned char* dst = static_cast<unsigned char*>(buf);
  while (len > kMaxBytesPerFread) {
    if (std::fread(dst, 1, kMaxBytesPerFread, stream) != kMaxBytesPerFread) {
      return true;
    }
    dst += kMaxBytesPerFread;
    len -= kMaxBytesPerFread;
  }
  return std::fread(dst, 1, len, stream) != len;
}

}  // namespace pgenio
