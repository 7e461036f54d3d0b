/*
 * Copies a block of memory, choosing between memcpy and non-temporal stores by size and by the
 * processor features in force. A streamed copy has three parts: memcpy up to a 64-byte boundary,
 * whole 64-byte blocks through the AVX2 or SSE2 loop, and memcpy for the rest. The loops rely on
 * StreamCopy for the target's alignment, the block length and the closing fence.
 */
#include "util/stream_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/cpu.h"

#if defined(TARVEX_CPU_X86)
#include <immintrin.h>
#endif

namespace util {

namespace {

#if defined(TARVEX_CPU_X86)
// Bytes before `p` reaches an `align`-byte boundary.
inline std::size_t ToBoundary(const unsigned char* p, std::size_t align) {
  // The outer remainder turns a full step into 0: with align 64, an address 16 past a boundary
  // gives 48, one on it gives 0.
  return (align - reinterpret_cast<std::uintptr_t>(p) % align) % align;
}

// The streamed middle: `out` is 16-byte aligned, n a multiple of 64.
void StreamSse2(unsigned char* out, const unsigned char* in, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 64) {
    // The loads are unaligned because only the target was brought to a boundary; the streaming
    // stores fault off theirs.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 48), d);
  }
}

// The streamed middle: `out` is 32-byte aligned, n a multiple of 64.
__attribute__((target("avx2"))) void StreamAvx2(unsigned char* out, const unsigned char* in, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), a);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i + 32), b);
  }
}
#endif

}  // namespace

void StreamCopy(void* target, const void* source, std::size_t bytes, std::size_t stream_from) {
  unsigned char* out = static_cast<unsigned char*>(target);
  const unsigned char* in = static_cast<const unsigned char*>(source);
#if defined(TARVEX_CPU_X86)
  const uint32_t features = CpuFeatures();
  if (bytes >= stream_from && (features & kCpuSse2) != 0) {
    // An ordinary head up to the first aligned line, the streamed lines,
    // an ordinary tail.
    const std::size_t head = std::min(ToBoundary(out, 64), bytes);
    std::memcpy(out, in, head);
    // With 100000 bytes and a head of 48, middle is 99904 and the tail 48.
    const std::size_t middle = (bytes - head) / 64 * 64;
    if ((features & kCpuAvx2) != 0) {
      StreamAvx2(out + head, in + head, middle);
    } else {
      StreamSse2(out + head, in + head, middle);
    }
    std::memcpy(out + head + middle, in + head + middle, bytes - head - middle);
    // Non-temporal stores are weakly ordered: unfenced, a later flag could reach another core
    // before the data.
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(out, in, bytes);
}

}  // namespace util
