// Decompression of stored genotype data blocks (zlib and zstd). zlib blocks
// go through libdeflate's one-shot decompressor, several times faster than
// zlib's inflate, since the uncompressed length of every block is known;
// zlib itself diagnoses the blocks that libdeflate refuses.
#include <memory>

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include "bgenio/bgen.hpp"
#include "util/bytes.h"

namespace bgenio {

namespace {

// Layout-1 genotype data per sample: three u16 probabilities.
const uint64_t e_Layout1BytesPerSample = 6;
// Deflate codes a 258-byte match in no fewer than 2 bits, so zlib data never
// inflates to more than 1032 times its size; the slack covers stream headers.
const uint64_t e_ZlibMaximumRatio = 1032;
const uint64_t e_ZlibSlackBytes = 1024;
// Output is grown in steps from this size when a zstd frame does not state its size.
const uint64_t e_ZstdFirstStep = 1u << 20;
// Every zstd block takes at least 4 bytes (a 3-byte header and one byte of
// content) and yields at most 128 KiB, so zstd data never decompresses to
// more than 32768 times its size.
const uint64_t e_ZstdMaximumRatio = 32768;

[[noreturn]] void raise_length_mismatch(const char* method, uint64_t produced, uint64_t expected) {
    BGENIO_THROW(malformed, std::string(method) + " genotype data block decompresses to " + std::to_string(produced) +
                                " bytes, expected " + std::to_string(expected));
}

// One decompressor per thread, made on first use and kept: making one per
// block would allocate on every variant. Null when it could not be made.
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
libdeflate_decompressor* deflate_decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

struct ZstdContextFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};
// The same for zstd: ZSTD_decompress would make and free a context per block.
ZSTD_DCtx* zstd_context() {
    thread_local std::unique_ptr<ZSTD_DCtx, ZstdContextFree> context(ZSTD_createDCtx());
    if (!context) throw std::bad_alloc();
    return context.get();
}

// zlib's inflate into `output`, already sized to `expected`: the reference
// for every zlib block that libdeflate does not decode as expected.
void inflate_with_zlib(const uint8_t* source, std::size_t source_size, uint64_t expected, ByteBuffer* output) {
    uLongf produced = static_cast<uLongf>(expected);
    const int result = uncompress(output->data(), &produced, source, static_cast<uLong>(source_size));
    if (result == Z_BUF_ERROR && produced == expected) {
        // The output is full but the stream goes on: it holds more than expected.
        raise_length_mismatch("zlib", expected + 1, expected);
    }
    if (result != Z_OK) {
        BGENIO_THROW(malformed, "zlib genotype data block is damaged (zlib error " + std::to_string(result) + ")");
    }
    if (produced != expected) {
        raise_length_mismatch("zlib", produced, expected);
    }
}

void inflate_zlib(const uint8_t* source, std::size_t source_size, uint64_t expected, ByteBuffer* output) {
    if (expected > e_ZlibMaximumRatio * source_size + e_ZlibSlackBytes) {
        BGENIO_THROW(malformed, "zlib genotype data block of " + std::to_string(source_size) +
                                    " bytes cannot hold the " + std::to_string(expected) + " bytes it claims");
    }
    output->resize(static_cast<std::size_t>(expected));
    libdeflate_decompressor* decompressor = deflate_decompressor();
    if (decompressor) {
        std::size_t produced = 0;
        const libdeflate_result result = libdeflate_zlib_decompress(decompressor, source, source_size, output->data(),
                                                                    static_cast<std::size_t>(expected), &produced);
        if (result == LIBDEFLATE_SUCCESS && produced == expected) return;
    }
    // Damaged, or of another length than expected: zlib decides, so that the
    // error is the same whichever library read the block first.
    inflate_with_zlib(source, source_size, expected, output);
}

// A frame without a stated size is decoded in steps, so that a damaged
// expected length allocates no more than the frame really holds.
void decompress_zstd_stream(const uint8_t* source, std::size_t source_size, uint64_t expected, ByteBuffer* output) {
    ZSTD_DCtx* context = zstd_context();
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    ZSTD_inBuffer in = {source, source_size, 0};
    uint64_t produced = 0;
    output->clear();
    for (;;) {
        if (produced == output->size() && produced < expected) {
            uint64_t next = produced < e_ZstdFirstStep ? e_ZstdFirstStep : 2 * produced;
            if (next > expected) next = expected;
            output->resize(static_cast<std::size_t>(next));
        }
        uint8_t spare = 0;
        ZSTD_outBuffer out = produced < expected
                                 ? ZSTD_outBuffer{output->data() + produced, output->size() - produced, 0}
                                 : ZSTD_outBuffer{&spare, 1, 0};
        const std::size_t input_before = in.pos;
        const std::size_t result = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(result)) {
            BGENIO_THROW(malformed,
                         std::string("zstd genotype data block is damaged (") + ZSTD_getErrorName(result) + ")");
        }
        if (produced >= expected) {
            if (out.pos > 0) raise_length_mismatch("zstd", expected + 1, expected);
        } else {
            produced += out.pos;
        }
        if (result == 0 && in.pos == in.size) break;
        if (out.pos == 0 && in.pos == input_before) {
            BGENIO_THROW(malformed, "zstd genotype data block is cut short");
        }
    }
    if (produced != expected) {
        raise_length_mismatch("zstd", produced, expected);
    }
    output->resize(static_cast<std::size_t>(produced));
}

void decompress_zstd(const uint8_t* source, std::size_t source_size, uint64_t expected, ByteBuffer* output) {
    // Checked before the frame header's size is believed: both lengths can be damaged alike.
    if (expected > e_ZstdMaximumRatio * source_size) {
        BGENIO_THROW(malformed, "zstd genotype data block of " + std::to_string(source_size) +
                                    " bytes cannot hold the " + std::to_string(expected) + " bytes it claims");
    }
    const unsigned long long stated = ZSTD_getFrameContentSize(source, source_size);
    if (stated == ZSTD_CONTENTSIZE_ERROR) {
        BGENIO_THROW(malformed, "zstd genotype data block is damaged (no valid frame header)");
    }
    if (stated == ZSTD_CONTENTSIZE_UNKNOWN) {
        decompress_zstd_stream(source, source_size, expected, output);
        return;
    }
    if (stated != expected) {
        raise_length_mismatch("zstd", stated, expected);
    }
    output->resize(static_cast<std::size_t>(expected));
    const std::size_t result =
        ZSTD_decompressDCtx(zstd_context(), output->data(), static_cast<std::size_t>(expected), source, source_size);
    if (ZSTD_isError(result)) {
        BGENIO_THROW(malformed, std::string("zstd genotype data block is damaged (") + ZSTD_getErrorName(result) + ")");
    }
    if (result != expected) {
        raise_length_mismatch("zstd", result, expected);
    }
}

}  // namespace

void uncompress_probability_data(const Context& context, const ByteBuffer& buffer, ByteBuffer* output) {
    const uint32_t compression = compression_of(context.flags);
    if (compression == e_NoCompression) {
        *output = buffer;
        return;
    }
    if (compression != e_ZlibCompression && compression != e_ZstdCompression) {
        BGENIO_THROW(unsupported, "unknown compression");
    }
    const uint8_t* source = buffer.data();
    std::size_t source_size = buffer.size();
    uint64_t expected = 0;
    if (layout_of(context.flags) == e_Layout1) {
        expected = e_Layout1BytesPerSample * context.number_of_samples;
    } else {
        if (source_size < 4) {
            BGENIO_THROW(malformed, "compressed genotype data block of " + std::to_string(source_size) +
                                        " bytes has no room for its uncompressed length");
        }
        expected = util::LoadLe32(source);
        source += 4;
        source_size -= 4;
    }
    if (compression == e_ZlibCompression) {
        inflate_zlib(source, source_size, expected, output);
    } else {
        decompress_zstd(source, source_size, expected, output);
    }
}

}  // namespace bgenio
