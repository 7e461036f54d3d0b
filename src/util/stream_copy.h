// Copying a finished row into memory that the caller reads later, bypassing
// the cache for large copies: a row of 100,000 doubles (800 KB) copied with
// ordinary stores first reads every destination line it overwrites, so the
// copy costs about twice the bytes it writes. Non-temporal stores write the
// lines whole, which roughly doubles what one core can copy in a second.
#ifndef TARVEX_UTIL_STREAM_COPY_H
#define TARVEX_UTIL_STREAM_COPY_H

#include <cstddef>

namespace util {

// Below this size a copy is left to memcpy by default: the destination is
// likely to be read soon, from the cache.
constexpr std::size_t kStreamCopyMin = 64 * 1024;

// Copies `bytes` bytes from `source` to `target` (the ranges must not
// overlap), as memcpy does; copies of at least `stream_from` bytes use
// non-temporal stores where CpuFeatures() allows them (SSE2 or AVX2), and the
// stores are fenced before it returns, so that another thread that is told
// of the copy afterwards sees it whole. Any alignment. A smaller
// `stream_from` suits a target that other cores read and this one rewrites:
// ordinary stores would first fetch each of its lines back from their caches.
void StreamCopy(void* target, const void* source, std::size_t bytes, std::size_t stream_from = kStreamCopyMin);

}  // namespace util

#endif
