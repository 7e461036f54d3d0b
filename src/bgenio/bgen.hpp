// Byte-level reading of BGEN files: the leading offset, the header block, the
// sample identifier block, variant identifying data and genotype data blocks,
// and the decompression of genotype data blocks. Including this header gives
// the whole container library; the layout-2 decoder is in bgen_v12.hpp and
// the file view in view.hpp.
//
// All integers in the file are little-endian and unsigned; all strings are
// byte strings with an explicit length, returned without any conversion.
// Every reader takes the stream first and raises BGenError when the stream
// ends or fails before the field is complete. Its kind is malformed unless
// said otherwise. No reader allocates more than the bytes actually present in
// the stream, whatever a length field claims.
#ifndef BGENIO_BGEN_HPP
#define BGENIO_BGEN_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "bgenio/context.hpp"
#include "bgenio/error.hpp"

namespace bgenio {

// Called once per variant with its allele count K.
typedef std::function<void(std::size_t)> AlleleCountSetter;
// Called for alleles i = 0 .. K-1 in order.
typedef std::function<void(std::size_t, const std::string&)> AlleleSetter;
// Called once per sample identifier, in file order.
typedef std::function<void(const std::string&)> SampleIdentifierSetter;

// Reads one little-endian unsigned integer of sizeof(T) bytes (1, 2 or 4).
// BGenError when the stream fails before all bytes are read.
template <typename T>
void read_little_endian_integer(std::istream& stream, T* value);

// Reads a length of sizeof(LengthT) bytes, then that many bytes into `text`
// (replacing its contents). BGenError when either part is cut short.
template <typename LengthT>
void read_length_followed_by_data(std::istream& stream, LengthT* length, std::string* text);

// Reads the u32 at the start of the file: the first variant record begins at
// byte offset + 4. BGenError when cut short.
void read_offset(std::istream& stream, uint32_t* offset);

// Reads the header block into `context` and returns its length LH. BGenError
// when LH is below 20, the magic is neither "bgen" nor four zero bytes, or the
// block is cut short; `context` is then unchanged.
[[nodiscard]] uint32_t read_header_block(std::istream& stream, Context* context);

// Reads the sample identifier block, calling `callback` per identifier, and
// returns the bytes it read (8 plus 2 + length per identifier). The block's
// length and count fields are not compared with anything. BGenError when cut short.
[[nodiscard]] uint64_t read_sample_identifier_block(std::istream& stream, const Context& context,
                                                    const SampleIdentifierSetter& callback);

// Reads one variant's identifying data for the layout in context.flags,
// reporting K through `set_number_of_alleles` and each allele through
// `set_allele`. Returns false, having read nothing usable, when the record's
// first field cannot be read (the end of the data); true after a complete
// read. BGenError when the record is cut short later, or (layout 1) its sample
// count differs from the header's. `allele_buffer`, when given, holds each
// allele while it is read so that repeated calls reuse its storage.
[[nodiscard]] bool read_snp_identifying_data(std::istream& stream, const Context& context, std::string* SNPID,
                                             std::string* RSID, std::string* chromosome, uint32_t* position,
                                             const AlleleCountSetter& set_number_of_alleles,
                                             const AlleleSetter& set_allele, std::string* allele_buffer = nullptr);

// The two-allele form: allele 0 goes to `first_allele`, allele 1 to
// `second_allele`, further alleles are read and dropped. Layouts 3 to 15
// return true without reading. Layout field 0, the format's first version,
// is not read: BGenError (unsupported) "layout 0 cannot be read; layouts 1
// and 2 can". Results and errors otherwise as for the callback form.
[[nodiscard]] bool read_snp_identifying_data(std::istream& stream, const Context& context, std::string* SNPID,
                                             std::string* RSID, std::string* chromosome, uint32_t* position,
                                             std::string* first_allele, std::string* second_allele);

// True when a stored genotype data block starts with its u32 length (layout 2,
// or any compression); otherwise it is 6N bytes of layout-1 data.
inline bool block_has_length_field(const Context& context) {
    return layout_of(context.flags) == e_Layout2 || compression_of(context.flags) != e_NoCompression;
}

// Reads the stored size of the next genotype data block: its length field, or
// the fixed 6N bytes of an uncompressed layout-1 block. *consumed is set to the
// bytes read from the stream for it (4 or 0).
[[nodiscard]] uint64_t read_genotype_block_size(std::istream& stream, const Context& context, uint64_t* consumed);

// Raises the BGenError (malformed) of a genotype data block of `size` bytes
// that the data ends inside.
[[noreturn]] void throw_block_cut_short(uint64_t size);

// Reads one stored genotype data block into `buffer` (resized to the stored
// length, without the length field) and returns the bytes consumed from the
// stream. BGenError when the block is cut short by the end of the data.
[[nodiscard]] uint64_t read_genotype_data_block(std::istream& stream, const Context& context, ByteBuffer* buffer);

// Skips one stored genotype data block and returns the bytes skipped.
// BGenError when the data ends before the block does.
[[nodiscard]] uint64_t ignore_genotype_data_block(std::istream& stream, const Context& context);

// Turns a stored block into uncompressed probability data in `output`: a copy
// when uncompressed; otherwise inflated (zlib) or decompressed (zstd) to the
// expected length (6N for layout 1, the leading u32 for layout 2). BGenError
// (malformed) when the compressed data is damaged or yields another length
// than expected, or when the expected length is impossible for the compressed
// size; (unsupported) "unknown compression" for compression value 3.
void uncompress_probability_data(const Context& context, const ByteBuffer& buffer, ByteBuffer* output);

namespace v11 {
// Stored layout-1 probabilities are probability times this factor: 10000 for
// layout field 0, 32768 for layout 1; -1 for any other layout.
double get_probability_conversion_factor(uint32_t flags);
}  // namespace v11

// Implementation details follow.
namespace impl {

// Checks a record's own sample count against the header's N: raises
// BGenError (malformed) "<record> is for <samples> samples but the header
// says <N>" when they differ.
void check_sample_count(const Context& context, uint32_t samples, const char* record);

// Reads exactly `size` bytes into `out`, replacing its contents. Storage grows
// no faster than the bytes arrive, so a damaged length cannot force a huge
// allocation. Returns false when the stream ends first (`out` then holds
// whatever was read).
template <typename Container>
[[nodiscard]] bool read_exactly(std::istream& stream, uint64_t size, Container* out) {
    typedef typename Container::value_type Byte;
    static_assert(sizeof(Byte) == 1, "byte container expected");
    if (size <= out->capacity()) {
        out->resize(static_cast<std::size_t>(size));
        stream.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size));
        return static_cast<uint64_t>(stream.gcount()) == size && !stream.fail();
    }
    const uint64_t first_step = 1u << 20;  // 1 MiB: beyond this, grow only as data arrives
    uint64_t done = 0;
    out->clear();
    while (done < size) {
        uint64_t step = size - done;
        const uint64_t limit = done < first_step ? first_step : done;
        if (step > limit) step = limit;
        out->resize(static_cast<std::size_t>(done + step));
        stream.read(reinterpret_cast<char*>(out->data()) + done, static_cast<std::streamsize>(step));
        const uint64_t got = static_cast<uint64_t>(stream.gcount());
        done += got;
        if (got != step) {
            out->resize(static_cast<std::size_t>(done));
            return false;
        }
    }
    return !stream.fail();
}

}  // namespace impl

template <typename T>
void read_little_endian_integer(std::istream& stream, T* value) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "1, 2 or 4 bytes");
    unsigned char bytes[sizeof(T)];
    stream.read(reinterpret_cast<char*>(bytes), sizeof(T));
    if (!stream) {
        BGENIO_THROW(malformed, "unexpected end of file inside a fixed-width integer");
    }
    T result = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        result = static_cast<T>(result | (static_cast<T>(bytes[i]) << (8 * i)));
    }
    *value = result;
}

template <typename LengthT>
void read_length_followed_by_data(std::istream& stream, LengthT* length, std::string* text) {
    read_little_endian_integer(stream, length);
    if (!impl::read_exactly(stream, *length, text)) {
        BGENIO_THROW(malformed, "unexpected end of file inside a length-prefixed string");
    }
}

}  // namespace bgenio

#include "bgenio/bgen_v11.hpp"
#include "bgenio/bgen_v12.hpp"

#endif
