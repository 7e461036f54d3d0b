// Block decompression through the kept decompressors: the messages for
// damaged blocks are zlib's and zstd's own whichever library reads first, and
// one block's failure or size leaves nothing behind for the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <zlib.h>
#include <zstd.h>

#include "bgenio/bgen.hpp"

namespace bgenio_test {
namespace {

using bgenio::ByteBuffer;

bgenio::Context Layout2(uint32_t compression) {
    bgenio::Context c;
    c.number_of_samples = 1;
    c.flags = (2u << 2) | compression;
    return c;
}

ByteBuffer Pattern(std::size_t n, uint32_t seed) {
    ByteBuffer b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t((i * seed) ^ (i >> 5));
    return b;
}

// A stored layout-2 block: the stated length, then the zlib or zstd stream.
ByteBuffer Stored(uint32_t stated, const ByteBuffer& data, uint32_t compression, bool zstd_size = true) {
    ByteBuffer stream;
    if (compression == 1) {
        uLongf length = compressBound(uLong(data.size()));
        stream.resize(length);
        EXPECT_EQ(compress(stream.data(), &length, data.data(), uLong(data.size())), Z_OK);
        stream.resize(length);
    } else {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, zstd_size ? 1 : 0);
        stream.resize(ZSTD_compressBound(data.size()));
        stream.resize(ZSTD_compress2(context, stream.data(), stream.size(), data.data(), data.size()));
        ZSTD_freeCCtx(context);
    }
    ByteBuffer b(4 + stream.size());
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(stated >> (8 * i));
    std::copy(stream.begin(), stream.end(), b.begin() + 4);
    return b;
}

std::string ErrorOf(uint32_t compression, const ByteBuffer& stored) {
    ByteBuffer out;
    try {
        bgenio::uncompress_probability_data(Layout2(compression), stored, &out);
    } catch (const bgenio::BGenError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Compression, DamagedBlocksKeepTheirMessages) {
    const ByteBuffer data = Pattern(3000, 7);
    ByteBuffer bad_check = Stored(3000, data, 1);
    bad_check.back() ^= 0x01;  // the Adler-32 checksum at the end of the stream
    ByteBuffer bad_header = Stored(3000, data, 1);
    bad_header[4] ^= 0xFF;
    ByteBuffer cut = Stored(3000, data, 1);
    cut.resize(cut.size() - 10);
    struct Row {
        const char* name;
        ByteBuffer stored;
        const char* message;
    };
    const Row rows[] = {
        {"fewer bytes", Stored(3001, data, 1), "zlib genotype data block decompresses to 3000 bytes, expected 3001"},
        {"more bytes", Stored(2999, data, 1), "zlib genotype data block decompresses to 3000 bytes, expected 2999"},
        {"checksum", bad_check, "zlib genotype data block is damaged (zlib error -3)"},
        {"stream header", bad_header, "zlib genotype data block is damaged (zlib error -3)"},
        {"cut short", cut, "zlib genotype data block is damaged (zlib error -3)"},
        {"empty stream", Stored(3000, ByteBuffer(), 1),
         "zlib genotype data block decompresses to 0 bytes, expected 3000"},
    };
    for (const Row& r : rows) EXPECT_EQ(ErrorOf(1, r.stored), r.message) << r.name;
}

TEST(Compression, KeptDecompressorsCarryNothingFromBlockToBlock) {
    // Blocks of different sizes, each after a failed one, through both kept
    // decompressors: every good block decodes to its own data.
    for (uint32_t compression : {1u, 2u}) {
        for (bool sized : {true, false}) {
            if (compression == 1 && !sized) continue;
            for (std::size_t n : {5000u, 17u, 200000u, 1u}) {
                const ByteBuffer data = Pattern(n, uint32_t(n) | 1);
                ByteBuffer broken = Stored(uint32_t(n), data, compression, sized);
                broken.resize(broken.size() - 3);
                EXPECT_NE(ErrorOf(compression, broken), "(no error)") << compression << " " << n;
                ByteBuffer out(7, 7);
                bgenio::uncompress_probability_data(Layout2(compression), Stored(uint32_t(n), data, compression, sized),
                                                    &out);
                EXPECT_EQ(out, data) << compression << " " << sized << " " << n;
            }
        }
    }
}

}  // namespace
}  // namespace bgenio_test
