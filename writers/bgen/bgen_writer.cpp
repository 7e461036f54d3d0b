// Encoding of BGEN headers, variant records and genotype data blocks.
#include "writers/bgen/bgen_writer.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <zlib.h>
#include <zstd.h>

namespace bgenwrite {

namespace {

// Header block: LH, M, N, magic and flags, 4 bytes each, around the free data.
const uint32_t kFixedHeaderBytes = 20;
// Byte offset of M (the variant count) in the file: after the offset and LH.
const std::streamoff kVariantCountOffset = 8;
const uint32_t kSampleIdentifierFlag = 0x80000000u;  // flag bit 31
const uint8_t kMissingBit = 0x80;                    // bit 7 of a layout-2 ploidy byte
const uint64_t kLayout1Factor = 32768;               // layout-1 probabilities are stored times 2^15

// The put_ helpers append to the end of `out` with the lowest byte first, whatever the host's byte
// order. The casts keep only the low bits, so put_u16 of 0x1234 appends 0x34 and then 0x12.
void put_u8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The limit comes from the two-byte length prefix: a longer string would have its length cut to 16
// bits, and a reader would lose its place in the record.
void put_string16(std::vector<uint8_t>& out, const std::string& s) {
    if (s.size() > 0xFFFF) throw std::invalid_argument("bgenwrite: string longer than 65535 bytes");
    put_u16(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}
// Same shape with a four-byte length. add() uses it for alleles, and put_string16 for the
// identifiers and the chromosome.
void put_string32(std::vector<uint8_t>& out, const std::string& s) {
    put_u32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// Packs values of `bits` bits into a little-endian bit stream.
class BitPacker {
public:
    // Holds a reference to `out` and appends after the bytes already there, so `out` must outlive
    // the packer.
    BitPacker(std::vector<uint8_t>& out, uint32_t bits) : m_out(out), m_bits(bits) {}
    void put(uint64_t value) {
        // The mask drops bits above the width so they cannot spill into the next value. With 4
        // bits, put(5) leaves 0x5 in the window and put(9) makes it 0x95, which goes out as one
        // byte.
        m_window |= (value & ((uint64_t(1) << m_bits) - 1)) << m_filled;
        m_filled += m_bits;
        // At most 7 bits stay behind after this loop, so even a 32-bit value needs no more than 39
        // of the window's 64 bits.
        while (m_filled >= 8) {
            m_out.push_back(static_cast<uint8_t>(m_window));
            m_window >>= 8;
            m_filled -= 8;
        }
    }
    // Must follow the last put(): it writes the leftover bits as one byte padded with zeros at the
    // top. Without it the tail of the last values would be lost.
    void finish() {
        if (m_filled > 0) m_out.push_back(static_cast<uint8_t>(m_window));
        m_window = 0;
        m_filled = 0;
    }

private:
    std::vector<uint8_t>& m_out;
    uint32_t m_bits;
    uint64_t m_window = 0;
    uint32_t m_filled = 0;
};

// Rounds one group of probabilities (a sample's entries, or one haplotype's
// when phased) to whole multiples of 1/maximum by largest remainder: each
// value is rounded down, and the units still missing from the group's rounded
// total go to the largest remainders (the earlier entry on a tie). The stored
// values therefore never sum past `maximum`, as a reader requires, and each
// lies within one unit of its exact value. Negative or NaN probabilities
// count as 0, and a group summing past 1 is stored as summing to 1.
// `scratch` holds the remainders; both vectors are reused from call to call.
void quantise_group(const double* probabilities, uint32_t count, uint64_t maximum, std::vector<uint64_t>* out,
                    std::vector<double>* scratch) {
    out->assign(count, 0);
    scratch->assign(count, 0.0);
    std::vector<double>& remainder = *scratch;
    if (count == 0) return;
    const double scale = static_cast<double>(maximum);
    double total = 0.0;
    uint64_t floors = 0;
    for (uint32_t j = 0; j < count; ++j) {
        // The comparison is false for NaN as well as for negatives, so both become 0 here and
        // never reach floor() or the cast.
        const double p = probabilities[j] > 0.0 ? std::min(probabilities[j], 1.0) : 0.0;
        const double scaled = p * scale;
        const double down = std::floor(scaled);
        (*out)[j] = static_cast<uint64_t>(down);
        remainder[j] = scaled - down;
        floors += (*out)[j];
        total += p;
    }
    // With maximum 255, the group 0.5, 0.25, 0.25 scales to 127.5, 63.75, 63.75. The floors add up
    // to 253 and 255 is wanted, so two units are missing; they go to the two remainders of 0.75,
    // giving 127, 64, 64.
    const double wanted = std::nearbyint(std::min(total, 1.0) * scale);
    // Compared before subtracting because the difference is unsigned: a floor total above `wanted`
    // would otherwise wrap to a huge count.
    uint64_t missing = wanted > static_cast<double>(floors) ? static_cast<uint64_t>(wanted) - floors : 0;
    // The floors sum to at most `maximum`, and fewer than `count` units are
    // ever missing, so this loop runs at most `count` times.
    while (missing > 0) {
        uint32_t best = 0;
        for (uint32_t j = 1; j < count; ++j) {
            if (remainder[j] > remainder[best]) best = j;
        }
        // Stops once no entry has a positive remainder left, so a value that was already exact is
        // not pushed up.
        if (!(remainder[best] > 0.0)) break;
        ++(*out)[best];
        // Marks the entry as used; it cannot be chosen again, which keeps each value within one
        // unit of its floor.
        remainder[best] = -1.0;
        --missing;
    }
}

// Binomial coefficient, built up factor by factor. Multiplying before dividing keeps each step
// exact, because after step i the value is itself a binomial coefficient: for C(5, 2) it goes 1,
// 4, 10. Swapping k for n - k shortens the loop.
uint64_t choose(uint64_t n, uint64_t k) {
    if (k > n) return 0;
    if (n - k < k) k = n - k;
    uint64_t c = 1;
    for (uint64_t i = 1; i <= k; ++i) c = c * (n - k + i) / i;
    return c;
}

}  // namespace

// Two alleles at ploidy 2 give C(3, 1) = 3 entries unphased and 2 * 2 = 4 phased. At ploidy 0 an
// unphased sample still has one entry, while a phased one has none.
uint32_t EntryCount(uint32_t ploidy, uint32_t alleles, bool phased) {
    if (phased) return ploidy * alleles;
    // Handled apart because `alleles - 1` would wrap around for zero alleles.
    if (alleles <= 1) return alleles;
    return static_cast<uint32_t>(choose(ploidy + alleles - 1, alleles - 1));
}

Writer::Writer(const std::string& path, const FileOptions& options) : m_path(path), m_options(options) {
    // The layout takes four bits of the flags, starting at bit 2, so 15 is the largest that fits.
    // Layouts other than 1 and 2 pass here but are refused by add(), so such a file can hold a
    // header and no variants.
    if (options.layout > 15) throw std::invalid_argument("bgenwrite: layout field above 15");
    if (options.bits < 1 || options.bits > 32) throw std::invalid_argument("bgenwrite: bits outside 1 to 32");
    // Opened only after the options are checked, because truncation destroys an existing file at
    // this path.
    m_out.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!m_out) throw std::runtime_error("bgenwrite: cannot create " + path);

    std::vector<uint8_t> samples;
    if (options.write_sample_identifiers) {
        std::vector<uint8_t> ids;
        for (uint32_t i = 0; i < options.number_of_samples; ++i) {
            put_string16(ids, i < options.sample_identifiers.size() ? options.sample_identifiers[i]
                                                                    : "sample_" + std::to_string(i));
        }
        // The block's length counts its own four bytes and the four of the sample count. For
        // sample_0 and sample_1 the identifiers take 2 * (2 + 8) = 20 bytes, so 28 is written.
        put_u32(samples, static_cast<uint32_t>(ids.size() + 8));
        put_u32(samples, options.number_of_samples);
        samples.insert(samples.end(), ids.begin(), ids.end());
    }
    const uint32_t header_length = kFixedHeaderBytes + static_cast<uint32_t>(options.free_data.size());
    uint32_t flags = static_cast<uint32_t>(options.compression) | (options.layout << 2);
    if (options.write_sample_identifiers) flags |= kSampleIdentifierFlag;

    std::vector<uint8_t> head;
    // The first field is the distance to the first variant, counted from the end of the field
    // itself. With no free data or extra bytes and a 28-byte sample block it is 20 + 28 = 48, and
    // the first variant starts at byte 52.
    put_u32(head, header_length + static_cast<uint32_t>(samples.size() + options.extra_bytes.size()));
    put_u32(head, header_length);
    put_u32(head, 0);  // variant count, written by close()
    put_u32(head, options.number_of_samples);
    const char* magic = options.zero_magic ? "\0\0\0\0" : "bgen";
    // Copied by length, not as a C string, since the zero variant would otherwise end at its first
    // byte.
    head.insert(head.end(), magic, magic + 4);
    head.insert(head.end(), options.free_data.begin(), options.free_data.end());
    put_u32(head, flags);
    head.insert(head.end(), samples.begin(), samples.end());
    head.insert(head.end(), options.extra_bytes.begin(), options.extra_bytes.end());
    // Going through write_bytes() leaves m_position at the end of the header, which is the start
    // position the first add() reports.
    write_bytes(head.data(), head.size());
}

// Finishes the file if the caller did not, but swallows errors because a destructor must not
// throw. Call close() directly to learn whether the file was completed.
Writer::~Writer() {
    if (!m_closed) {
        try {
            close();
        } catch (...) {
        }
    }
    if (m_zstd) ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(m_zstd));
}

// Advances m_position only after a successful write. Record locations are computed from that
// counter, so record bytes must go through here.
void Writer::write_bytes(const void* data, std::size_t size) {
    m_out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!m_out) throw std::runtime_error("bgenwrite: cannot write " + m_path);
    m_position += static_cast<int64_t>(size);
}

// Fills m_data with three 16-bit values per sample. Unlike layout 2, all three are stored and none
// is left for the reader to infer.
void Writer::encode_layout1(const Variant& v) {
    const uint32_t n = m_options.number_of_samples;
    m_data.clear();
    m_data.reserve(6 * std::size_t(n));
    if (!v.stored_values.empty()) {
        if (v.stored_values.size() != 3 * std::size_t(n))
            throw std::invalid_argument("bgenwrite: layout 1 needs three stored values per sample");
        for (uint32_t value : v.stored_values) put_u16(m_data, value);
        return;
    }
    // `next` walks the probabilities of present samples only; a missing sample writes its zeros
    // without moving it.
    std::size_t next = 0;
    std::vector<uint64_t> stored;
    std::vector<double> remainders;
    for (uint32_t i = 0; i < n; ++i) {
        const bool missing = !v.missing.empty() && v.missing[i];
        if (missing) {
            for (int j = 0; j < 3; ++j) put_u16(m_data, 0);
            continue;
        }
        if (next + 3 > v.probabilities.size())
            throw std::invalid_argument("bgenwrite: too few probabilities for " + v.snpid);
        // The probabilities 0.25, 0.5, 0.25 become 8192, 16384, 8192.
        quantise_group(&v.probabilities[next], 3, kLayout1Factor, &stored, &remainders);
        next += 3;
        for (uint64_t value : stored) put_u16(m_data, static_cast<uint32_t>(value));
    }
    if (next != v.probabilities.size()) throw std::invalid_argument("bgenwrite: too many probabilities for " + v.snpid);
}

// Rebuilds m_data from the start: sample count, allele count, ploidy range, one ploidy byte per
// sample, the phased flag, the bit width, then the packed values. The order is the file format's,
// so fields cannot be moved.
void Writer::encode_layout2(const Variant& v) {
    const uint32_t n = m_options.number_of_samples;
    const uint32_t alleles = static_cast<uint32_t>(v.alleles.size());
    const uint32_t bits = m_options.bits;
    if (!v.ploidy.empty() && v.ploidy.size() != n)
        throw std::invalid_argument("bgenwrite: one ploidy per sample expected");
    if (!v.missing.empty() && v.missing.size() != n)
        throw std::invalid_argument("bgenwrite: one missing flag per sample expected");
    // Only the low six bits count as ploidy here, although the whole byte is written to the block
    // below.
    auto ploidy_of = [&](uint32_t i) { return v.ploidy.empty() ? uint32_t(2) : uint32_t(v.ploidy[i] & 0x3F); };
    // The starting values are reversed extremes, so the first sample replaces both. With no
    // samples the loop does not run and both stay at 2.
    uint32_t lowest = n ? 63 : 2, highest = n ? 0 : 2;
    for (uint32_t i = 0; i < n; ++i) {
        lowest = std::min(lowest, ploidy_of(i));
        highest = std::max(highest, ploidy_of(i));
    }
    // An explicit value replaces the computed one even when it disagrees with the samples' own
    // ploidy bytes.
    if (v.min_ploidy >= 0) lowest = static_cast<uint32_t>(v.min_ploidy);
    if (v.max_ploidy >= 0) highest = static_cast<uint32_t>(v.max_ploidy);

    m_data.clear();
    put_u32(m_data, n);
    put_u16(m_data, alleles);
    put_u8(m_data, lowest);
    put_u8(m_data, highest);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t byte = v.ploidy.empty() ? 2 : v.ploidy[i];
        const bool missing = !v.missing.empty() && v.missing[i];
        put_u8(m_data, missing ? (byte | kMissingBit) : byte);
    }
    put_u8(m_data, v.phased ? 1 : 0);
    put_u8(m_data, bits);

    BitPacker packer(m_data, bits);
    // The largest storable value, standing for probability 1: 255 for 8 bits. The 64-bit shift is
    // needed for 32 bits.
    const uint64_t maximum = (uint64_t(1) << bits) - 1;
    if (!v.stored_values.empty()) {
        for (uint32_t value : v.stored_values) packer.put(value);
        packer.finish();
        return;
    }
    std::size_t next = 0;
    std::vector<uint64_t> stored;
    std::vector<double> remainders;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t ploidy = ploidy_of(i);
        const uint32_t entries = EntryCount(ploidy, alleles, v.phased);
        // Each group (the whole sample unphased, one haplotype phased) stores
        // all but its last entry, which a reader infers as 1 minus the others.
        const uint32_t group = v.phased ? alleles : entries;
        const bool missing = !v.missing.empty() && v.missing[i];
        if (!missing && next + entries > v.probabilities.size())
            throw std::invalid_argument("bgenwrite: too few probabilities for " + v.snpid);
        // For two alleles at ploidy 2, unphased data is one group of three with two stored; phased
        // data is two groups of two, at 0 and 2, with one stored each. The test on `group`
        // prevents an endless loop when there are no alleles.
        for (uint32_t start = 0; group > 0 && start < entries; start += group) {
            if (missing) {
                // Missing samples still take their full number of bits, or every later sample
                // would be read from the wrong position.
                for (uint32_t j = 0; j + 1 < group; ++j) packer.put(0);
                continue;
            }
            quantise_group(&v.probabilities[next + start], group, maximum, &stored, &remainders);
            for (uint32_t j = 0; j + 1 < group; ++j) packer.put(stored[j]);
        }
        if (!missing) next += entries;
    }
    packer.finish();
    // Leftover probabilities mean the list does not match the ploidy, phasing or missing flags.
    // add() has written nothing yet, so the file is unchanged.
    if (next != v.probabilities.size()) throw std::invalid_argument("bgenwrite: too many probabilities for " + v.snpid);
}

void Writer::compress() {
    const std::size_t size = m_data.size();
    if (m_options.compression == Compression::zlib) {
        // `length` is the buffer's capacity going in and the compressed size coming out, hence the
        // second resize.
        uLongf length = compressBound(static_cast<uLong>(size));
        m_compressed.resize(length);
        const int level = m_options.compression_level ? m_options.compression_level : Z_DEFAULT_COMPRESSION;
        if (compress2(m_compressed.data(), &length, m_data.data(), static_cast<uLong>(size), level) != Z_OK)
            throw std::runtime_error("bgenwrite: zlib compression failed");
        m_compressed.resize(length);
        return;
    }
    // The context is created at the first zstd block and kept, with its parameters, for later
    // ones. The destructor frees it.
    if (!m_zstd) {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        if (!context) throw std::runtime_error("bgenwrite: no zstd context");
        m_zstd = context;
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel,
                               m_options.compression_level ? m_options.compression_level : ZSTD_CLEVEL_DEFAULT);
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, m_options.zstd_content_size ? 1 : 0);
    }
    m_compressed.resize(ZSTD_compressBound(size));
    const std::size_t length =
        ZSTD_compress2(static_cast<ZSTD_CCtx*>(m_zstd), m_compressed.data(), m_compressed.size(), m_data.data(), size);
    if (ZSTD_isError(length)) throw std::runtime_error("bgenwrite: zstd compression failed");
    m_compressed.resize(length);
}

// Builds the whole record in memory before writing, so a variant rejected while encoding leaves
// the file and the count as they were.
RecordLocation Writer::add(const Variant& v) {
    const uint32_t layout = m_options.layout;
    if (layout != 1 && layout != 2) throw std::invalid_argument("bgenwrite: variants need layout 1 or 2");
    if (layout == 1 && v.alleles.size() < 2) throw std::invalid_argument("bgenwrite: layout 1 needs two alleles");
    RecordLocation location;
    location.file_start_position = m_position;

    m_record.clear();
    // Layout 1 puts the sample count at the front of the record; in layout 2 it is inside the
    // probability data.
    if (layout == 1) put_u32(m_record, m_options.number_of_samples);
    put_string16(m_record, v.snpid);
    put_string16(m_record, v.rsid);
    put_string16(m_record, v.chromosome);
    put_u32(m_record, v.position);
    if (layout == 2) {
        put_u16(m_record, static_cast<uint32_t>(v.alleles.size()));
        for (const std::string& allele : v.alleles) put_string32(m_record, allele);
    } else {
        put_string32(m_record, v.alleles[0]);
        put_string32(m_record, v.alleles[1]);
    }

    if (!v.raw_probability_data.empty()) {
        m_data = v.raw_probability_data;
    } else if (layout == 1) {
        encode_layout1(v);
    } else {
        encode_layout2(v);
    }

    const bool compressed = m_options.compression != Compression::none;
    uint32_t stated_length = static_cast<uint32_t>(m_data.size());
    // Done before compressing, so the block remains a valid stream and only its length is off.
    // Layout 1 stores no uncompressed length to falsify, so its data is shortened instead.
    if (compressed && v.damage == Damage::length_mismatch) {
        if (layout == 1) {
            m_data.resize(m_data.size() >= 6 ? m_data.size() - 6 : 0);
        } else {
            stated_length += 1;
        }
    }
    const std::vector<uint8_t>* stored = &m_data;
    if (compressed) {
        compress();
        stored = &m_compressed;
    }
    // Done after compressing, so that the inverted bytes are those of the compressed stream.
    if (v.damage == Damage::corrupt) {
        std::vector<uint8_t>& bytes = compressed ? m_compressed : m_data;
        for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
    }
    // The first length also covers the four-byte uncompressed length after it: 100 compressed
    // bytes are recorded as 104.
    if (layout == 2 && compressed) {
        put_u32(m_record, static_cast<uint32_t>(stored->size() + 4));
        put_u32(m_record, stated_length);
    } else if (layout == 2 || compressed) {
        // Reached by uncompressed layout 2 and compressed layout 1. Uncompressed layout 1 writes
        // no length, because its size follows from the sample count.
        put_u32(m_record, static_cast<uint32_t>(stored->size()));
    }
    write_bytes(m_record.data(), m_record.size());
    write_bytes(stored->data(), stored->size());
    location.size_in_bytes = m_position - location.file_start_position;
    ++m_variants;
    return location;
}

void Writer::close() {
    if (m_closed) return;
    // Set before the writes, so a failed close is not tried again by the destructor.
    m_closed = true;
    m_out.seekp(kVariantCountOffset);
    const uint8_t count[4] = {static_cast<uint8_t>(m_variants), static_cast<uint8_t>(m_variants >> 8),
                              static_cast<uint8_t>(m_variants >> 16), static_cast<uint8_t>(m_variants >> 24)};
    m_out.write(reinterpret_cast<const char*>(count), 4);
    m_out.close();
    // Checked after closing because buffered bytes may only reach the disk, and fail, at that
    // point.
    if (!m_out) throw std::runtime_error("bgenwrite: cannot finish " + m_path);
}

}  // namespace bgenwrite
