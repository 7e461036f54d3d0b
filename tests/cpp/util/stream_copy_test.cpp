#include "util/stream_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../support/cpu_levels.hpp"

namespace {

// Every size around the streaming threshold and the 64-byte lines, from
// every alignment of source and target, copies exactly its bytes: nothing
// before the target and nothing past it is touched. Also with every copy
// streamed, so that the small sizes' head and tail go that way too.
TEST(UtilStreamCopy, CopiesExactlyItsBytesAtEveryLevelAndAlignment) {
  const std::size_t sizes[] = {0,
                               1,
                               63,
                               64,
                               65,
                               util::kStreamCopyMin - 1,
                               util::kStreamCopyMin,
                               util::kStreamCopyMin + 1,
                               util::kStreamCopyMin + 63,
                               3 * util::kStreamCopyMin + 17};
  const std::size_t guard = 80;
  std::vector<unsigned char> source(3 * util::kStreamCopyMin + 17 + 2 * guard);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 131 + 7);
  std::vector<unsigned char> target(source.size() + 2 * guard);
  cputest::ForEachCpuLevel([&](const std::string& level) {
    for (const std::size_t bytes : sizes) {
      for (const std::size_t streamFrom : {util::kStreamCopyMin, std::size_t{0}}) {
      for (const std::size_t shift : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{33}}) {
        std::fill(target.begin(), target.end(), 0xA5);
        const unsigned char* from = source.data() + (shift * 3) % 17;
        unsigned char* to = target.data() + guard + shift;
        util::StreamCopy(to, from, bytes, streamFrom);
        bool same = true;
        for (std::size_t i = 0; i < bytes; ++i) same &= to[i] == from[i];
        EXPECT_TRUE(same) << level << ": " << bytes << " bytes, shift " << shift << ", streamed from " << streamFrom;
        for (unsigned char* p = target.data(); p < to; ++p) ASSERT_EQ(*p, 0xA5) << level << ": before the target";
        for (unsigned char* p = to + bytes; p < target.data() + target.size(); ++p) {
          ASSERT_EQ(*p, 0xA5) << level << ": past the target, " << bytes << " bytes";
        }
      }
      }
    }
  });
}

}  // namespace
