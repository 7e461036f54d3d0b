// Layout-2 probability data: the decoding of one variant's uncompressed
// genotype data into a setter, generic over the setter and the bit reader so
// that the common path inlines.
//
// The setter protocol, which the layout-1 decoder follows as well, is in
// bgenio/setter.hpp; the decoders take any setter that follows it: behind a
// View the dosage sink or a DosageSetter, a concrete setter in the unit tests.
#ifndef BGENIO_BGEN_V12_HPP
#define BGENIO_BGEN_V12_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bgenio/context.hpp"
#include "bgenio/error.hpp"
#include "bgenio/setter.hpp"
#include "util/bytes.h"

namespace bgenio {
namespace v12 {

// Entries a sample reports and values it stores.
struct EntryCounts {
    uint32_t entries = 0;
    uint32_t stored = 0;
};

// C(n, k) in exact integer arithmetic. Returns false when it exceeds 32 bits.
[[nodiscard]] bool n_choose_k(uint32_t n, uint32_t k, uint32_t* result);

// Entry and stored counts for a sample of `ploidy` with `alleles` alleles:
// phased P·K and P·(K-1); unphased C(P+K-1, K-1) and one fewer (K = 1: 1 and 0).
// Returns false when a count exceeds 32 bits or `alleles` is 0.
[[nodiscard]] bool count_entries(uint32_t ploidy, uint32_t alleles, bool phased, EntryCounts* out);

// The parsed head of one variant's layout-2 probability data. It points into
// the caller's buffer and lives no longer than it.
struct GenotypeDataBlock {
    // Checks and parses the data [buffer, end). BGenError when it is shorter
    // than 10 + N bytes, its sample count differs from context's, K is 0, or
    // the bit width is outside 1 to 32.
    GenotypeDataBlock(const Context& context, const uint8_t* buffer, const uint8_t* end);

    const Context& context;
    uint32_t number_of_samples;
    uint16_t number_of_alleles;
    uint8_t min_ploidy;
    uint8_t max_ploidy;
    const uint8_t* ploidy_bytes;  // N bytes: bits 0-5 ploidy, bit 7 missing
    bool phased;
    uint8_t bits;                 // bits per stored probability
    const uint8_t* values_begin;  // bit-packed stored probabilities
    const uint8_t* values_end;
};

// Per-sample byte of the ploidy table.
const uint8_t e_PloidyMask = 0x3F;  // bits 0-5: ploidy
const uint8_t e_MissingBit = 0x80;  // bit 7: the sample's data is missing

// Implementation details follow.
namespace impl {
// v / 255 for v = 0..255, each the correctly rounded quotient.
struct UnitFractions8 {
    double values[256];
};
extern const UnitFractions8 unit_fractions_8;
constexpr double reciprocal_65535 = 1.0 / 65535.0;

// v / 65535 correctly rounded, for v = 0..65535, without a division. The
// product q = v * (1/65535) is within an ulp; r = v - 65535 q is then exact
// (both subtractions cancel exactly: 65536 q is within a factor 2 of v, and
// v - 65536 q of -q), and q + r / 65535 corrects q. The quotient is never a
// midpoint between doubles (65535 has no factor 2) and lies far from one
// compared with the error of the correction, so the result is the correctly
// rounded quotient; fused or not, the same.
inline double exact_quotient_16(double v) {
    const double q = v * reciprocal_65535;
    const double d = v - q * 65536.0;
    return q + (d + q) * reciprocal_65535;
}

// max(0, x), with 0 for a NaN; branch-free, since the sign of x follows the data.
inline double clamp_at_zero(double x) {
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(x), _mm_setzero_pd()));
#else
    return x > 0.0 ? x : 0.0;
#endif
}

}  // namespace impl

// Reads stored values of any width B from 1 to 32 bits. Each value comes from
// a 64-bit little-endian window at `byte_position`, which advances in 4-byte
// steps; near the end the window is assembled from the bytes that remain, so
// nothing past `values_end` is read.
class BitParser {
public:
    BitParser(const uint8_t* begin, const uint8_t* end, uint32_t bits)
        : byte_position(begin),
          values_end(end),
          bits(bits),
          mask((uint64_t(1) << bits) - 1),
          denominator(static_cast<double>(mask)),
          bit_offset(0) {}

    // The next value as a probability, value / (2^B - 1). The caller checks
    // bits_remaining() first.
    double read() { return probability(read_value()); }

    // The next stored value itself, 0 to 2^B - 1. The caller checks
    // bits_remaining() first.
    uint32_t read_value() {
        uint64_t window;
        const std::ptrdiff_t left = values_end - byte_position;
        if (left >= 8) {
            window = util::LoadLe64(byte_position);
        } else {
            window = 0;
            for (std::ptrdiff_t i = 0; i < left; ++i) {
                window |= uint64_t(byte_position[i]) << (8 * i);
            }
        }
        const uint64_t value = (window >> bit_offset) & mask;
        bit_offset += bits;
        if (bit_offset >= 32) {
            byte_position += 4;
            bit_offset -= 32;
        }
        return static_cast<uint32_t>(value);
    }

    // The next two stored values, in file order. The caller checks bits_remaining().
    void read_pair_values(uint32_t* first, uint32_t* second) {
        *first = read_value();
        *second = read_value();
    }

    // A stored value as the probability it stands for.
    double probability(uint32_t value) const { return static_cast<double>(value) / denominator; }

    // Both values of a pair as probabilities, exactly as probability() gives them.
    void probability_pair(uint32_t first, uint32_t second, double* p_first, double* p_second) const {
        *p_first = probability(first);
        *p_second = probability(second);
    }

    // Passes over `count` values without decoding them.
    void skip(uint64_t count) {
        const uint64_t total = bit_offset + count * bits;
        byte_position += (total / 32) * 4;
        bit_offset = static_cast<uint32_t>(total % 32);
    }

    uint64_t bits_remaining() const { return uint64_t(values_end - byte_position) * 8 - bit_offset; }

    uint32_t value_bits() const { return bits; }

    // The largest stored value, 2^B - 1: the probability 1.
    uint64_t maximum() const { return mask; }

private:
    const uint8_t* byte_position;
    const uint8_t* values_end;
    uint32_t bits;
    uint64_t mask;
    double denominator;
    uint32_t bit_offset;  // 0 to 31: bit within the 4-byte step at byte_position
};

// Reads whole bytes (Bits = 8) or whole u16 values (Bits = 16), giving
// exactly value / 255 or value / 65535 without a division per value.
template <int Bits>
class SpecialisedBitParser {
    static_assert(Bits == 8 || Bits == 16, "8 or 16 bits");

public:
    SpecialisedBitParser(const uint8_t* begin, const uint8_t* end) : position(begin), values_end(end) {}

    double read() { return probability(read_value()); }

    uint32_t read_value() {
        if (Bits == 8) return *position++;
        const uint32_t v = util::LoadLe16(position);
        position += 2;
        return v;
    }

    void read_pair_values(uint32_t* first, uint32_t* second) {
        if (Bits == 8) {
            *first = position[0];
            *second = position[1];
            position += 2;
            return;
        }
        *first = util::LoadLe16(position);
        *second = util::LoadLe16(position + 2);
        position += 4;
    }

    double probability(uint32_t value) const {
        if (Bits == 8) return impl::unit_fractions_8.values[value & 0xFF];
        return impl::exact_quotient_16(static_cast<double>(value));
    }

    // Both values of a pair as probabilities, exactly as probability() gives
    // them; the 16-bit pair is converted and scaled in one vector step.
    void probability_pair(uint32_t first, uint32_t second, double* p_first, double* p_second) const {
#if defined(__SSE2__)
        if (Bits == 16) {
            const __m128d r = _mm_set1_pd(impl::reciprocal_65535);
            const __m128d v = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, static_cast<int>(second), static_cast<int>(first)));
            const __m128d q = _mm_mul_pd(v, r);
            const __m128d d = _mm_sub_pd(v, _mm_mul_pd(q, _mm_set1_pd(65536.0)));
            const __m128d exact = _mm_add_pd(q, _mm_mul_pd(_mm_add_pd(d, q), r));
            *p_first = _mm_cvtsd_f64(exact);
            *p_second = _mm_cvtsd_f64(_mm_unpackhi_pd(exact, exact));
            return;
        }
#endif
        *p_first = probability(first);
        *p_second = probability(second);
    }

    void skip(uint64_t count) { position += count * (Bits / 8); }

    uint64_t bits_remaining() const { return uint64_t(values_end - position) * 8; }

    uint32_t value_bits() const { return Bits; }

    uint64_t maximum() const { return Bits == 8 ? 255 : 65535; }

    // Where the next value starts.
    const uint8_t* current() const { return position; }

private:
    const uint8_t* position;
    const uint8_t* values_end;
};

namespace impl {
// Raises the error for a sample whose stored values sum past the maximum.
// `haplotype` is -1 for an unphased sample.
[[noreturn]] void raise_sum_past_maximum(uint32_t sample, int haplotype, uint64_t sum, uint64_t maximum);
}  // namespace impl

namespace impl {
// Checks, on a copy of the reader, that the `stored` values of present sample
// `sample` (unphased: all of them; phased: each haplotype's K - 1) do not sum
// past the maximum; BGenError naming the sample otherwise. Each value is at
// most the maximum and the sum is checked after each one, so it stays below 2^33.
template <typename Reader>
void check_sums(uint32_t sample, uint32_t ploidy, uint32_t alleles, bool phased, uint32_t stored, Reader reader) {
    const uint64_t maximum = reader.maximum();
    const uint32_t groups = phased ? ploidy : 1;
    const uint32_t per_group = phased ? alleles - 1 : stored;
    for (uint32_t h = 0; h < groups; ++h) {
        uint64_t sum = 0;
        for (uint32_t a = 0; a < per_group; ++a) {
            sum += reader.read_value();
            if (sum > maximum) raise_sum_past_maximum(sample, phased ? static_cast<int>(h) : -1, sum, maximum);
        }
    }
}
}  // namespace impl

// Decodes any ploidy, allele count and phasing. BGenError when an entry count
// exceeds 32 bits; when a sample's stored values would run past the end of
// the data; and when the stored values of a present sample (unphased), or of
// one of its haplotypes (phased), sum past 2^B - 1. Both are raised after the
// sample's set_entry_count and before any of its values.
template <typename Setter, typename Reader>
void parse_probability_data_general(const GenotypeDataBlock& block, Reader& reader, Setter& setter) {
    const uint32_t K = block.number_of_alleles;
    const bool phased = block.phased;
    EntryCounts lowest, highest;
    if (!count_entries(block.min_ploidy, K, phased, &lowest) || !count_entries(block.max_ploidy, K, phased, &highest)) {
        BGENIO_THROW(malformed, "layout-2 variant whose entry count exceeds 32 bits (ploidy " +
                                    std::to_string(block.max_ploidy) + ", " + std::to_string(K) + " alleles)");
    }
    setter.set_min_max_ploidy(block.min_ploidy, block.max_ploidy, lowest.entries, highest.entries);

    // Counts per ploidy (0 to 63), worked out the first time a ploidy occurs.
    EntryCounts by_ploidy[64];
    uint64_t known = 0;
    const uint64_t bits = reader.value_bits();
    for (uint32_t i = 0; i < block.number_of_samples; ++i) {
        const uint8_t byte = block.ploidy_bytes[i];
        const uint32_t P = byte & e_PloidyMask;
        if (!((known >> P) & 1)) {
            if (!count_entries(P, K, phased, &by_ploidy[P])) {
                BGENIO_THROW(malformed, "layout-2 sample whose entry count exceeds 32 bits (ploidy " +
                                            std::to_string(P) + ", " + std::to_string(K) + " alleles)");
            }
            known |= uint64_t(1) << P;
        }
        const EntryCounts counts = by_ploidy[P];
        setter.set_entry_count(counts.entries);
        if (uint64_t(counts.stored) * bits > reader.bits_remaining()) {
            BGENIO_THROW(malformed, "layout-2 probability data ends inside sample " + std::to_string(i) + " of " +
                                        std::to_string(block.number_of_samples));
        }
        if (byte & e_MissingBit) {
            reader.skip(counts.stored);
            for (uint32_t j = 0; j < counts.entries; ++j) {
                setter.set_missing_entry(j);
            }
        } else {
            impl::check_sums(i, P, K, phased, counts.stored, reader);
            if (!phased) {
                double sum = 0.0;
                for (uint32_t j = 0; j < counts.stored; ++j) {
                    const double value = reader.read();
                    setter.set_probability(j, value);
                    sum += value;
                }
                setter.set_probability(counts.entries - 1, 1.0 - sum);
            } else {
                uint32_t j = 0;
                for (uint32_t h = 0; h < P; ++h) {
                    double sum = 0.0;
                    for (uint32_t a = 0; a + 1 < K; ++a, ++j) {
                        const double value = reader.read();
                        setter.set_probability(j, value);
                        sum += value;
                    }
                    setter.set_probability(j++, 1.0 - sum);
                }
            }
        }
    }
}

namespace impl {
// The setter traits, here under the names the decoders have always used.
using ::bgenio::has_dosage_block;
using ::bgenio::has_dosage_keep;
using ::bgenio::has_dosage_rows;

// Whether a reader has a one-pass dosage decoder: the 8- and 16-bit readers.
template <typename Reader>
struct dosage_block_width : std::integral_constant<int, 0> {};
template <int Bits>
struct dosage_block_width<SpecialisedBitParser<Bits>> : std::integral_constant<int, Bits> {};

// Whether any of the n per-sample bytes carries the missing bit; eight at a time.
inline bool any_missing(const uint8_t* ploidy, uint32_t n) {
    const uint64_t missing_bits = 0x8080808080808080ull;  // e_MissingBit in each byte of a word
    uint64_t flags = 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) flags |= util::LoadLe64(ploidy + i);
    for (; i < n; ++i) flags |= ploidy[i];
    return (flags & missing_bits) != 0;
}

// One diploid sample of two alleles whose data is present: unphased a, b,
// max(0, 1-a-b); phased v, 1-v for each haplotype.
template <bool Phased, typename Reader, typename Setter>
inline void diploid_present(uint32_t sample, Reader& reader, Setter& setter) {
    setter.set_entry_count(Phased ? 4 : 3);
    uint32_t va, vb;
    reader.read_pair_values(&va, &vb);
    // Phased, each haplotype stores one value, never past the maximum.
    if (!Phased && uint64_t(va) + vb > reader.maximum()) {
        raise_sum_past_maximum(sample, -1, uint64_t(va) + vb, reader.maximum());
    }
    double a, b;
    reader.probability_pair(va, vb, &a, &b);
    setter.set_probability(0, a);
    if (Phased) {
        setter.set_probability(1, 1.0 - a);
        setter.set_probability(2, b);
        setter.set_probability(3, 1.0 - b);
    } else {
        setter.set_probability(1, b);
        setter.set_probability(2, clamp_at_zero((1.0 - a) - b));
    }
}

// One diploid sample of two alleles, missing or not; its two values are
// consumed either way.
template <bool Phased, typename Reader, typename Setter>
inline void diploid_sample(uint32_t sample, uint8_t ploidy_byte, Reader& reader, Setter& setter) {
    if (ploidy_byte & e_MissingBit) {
        setter.set_entry_count(Phased ? 4 : 3);
        reader.skip(2);
        for (uint32_t j = 0; j < (Phased ? 4u : 3u); ++j) setter.set_missing_entry(j);
    } else {
        diploid_present<Phased>(sample, reader, setter);
    }
}

// Decodes samples 0 .. count-1, all of whose values lie inside the data.
// Runs of 64 samples whose ploidy bytes carry no missing bit (the common
// case) skip the per-sample test. The loop works on a copy of the reader that
// is written back at the end: its position then stays in a register, where
// the setter's stores to its output might otherwise force it through memory.
template <bool Phased, typename Reader, typename Setter>
void diploid_samples(const uint8_t* ploidy, uint32_t count, Reader& reader, Setter& setter) {
    constexpr uint32_t run = 64;
    Reader local = reader;
    uint32_t i = 0;
    for (; i + run <= count; i += run) {
        if (any_missing(ploidy + i, run)) {
            for (uint32_t k = 0; k < run; ++k) diploid_sample<Phased>(i + k, ploidy[i + k], local, setter);
        } else {
            for (uint32_t k = 0; k < run; k += 2) {
                diploid_present<Phased>(i + k, local, setter);
                diploid_present<Phased>(i + k + 1, local, setter);
            }
        }
    }
    for (; i < count; ++i) diploid_sample<Phased>(i, ploidy[i], local, setter);
    reader = local;
}

// The one-pass decoders of dosage_block.cpp, for n unphased diploid samples
// all present, whose 2n stored values of 8 or 16 bits start at `values` and
// lie inside the data. Each writes out[i] = unphased_dosage(p0, p1) of sample
// i, p0 and p1 exactly as the reader's probability_pair gives them, and
// returns the first sample whose two stored values sum past the maximum, or n.
// Each of these and sum_dosages takes the fastest loop util::CpuFeatures()
// allows; every loop gives the same values.
uint32_t decode_dosages_8(const uint8_t* values, uint32_t n, double* out);
uint32_t decode_dosages_16(const uint8_t* values, uint32_t n, double* out);
// The gathering decoders: out[r] = the dosage of sample sample_of_row[r], for
// r below `rows`, exactly as decode_dosages_8 and _16 give it; each entry of
// sample_of_row must be below n. Every one of the n samples' pairs is checked
// all the same, before anything is written: they return the first sample
// whose two stored values sum past the maximum (out then untouched), or n.
uint32_t decode_dosage_rows_8(const uint8_t* values, uint32_t n, const int32_t* sample_of_row, uint32_t rows,
                              double* out);
uint32_t decode_dosage_rows_16(const uint8_t* values, uint32_t n, const int32_t* sample_of_row, uint32_t rows,
                               double* out);
// For a block kept to be decoded later (has_dosage_keep): checks every one
// of the n samples' pairs of `width` (8 or 16) bits, and sums the dosages
// decode_dosages_8 or _16 would write, as sum_dosages would over them in
// sample order, without keeping them. Returns the first sample whose two
// stored values sum past the maximum (*sum and *count then unset), or n.
uint32_t check_and_sum_dosages(const uint8_t* values, uint32_t n, int width, double* sum, int* count);

// Raises the error for sample `bad` of a one-pass block, whose two stored
// values sum past the maximum.
template <typename Reader>
[[noreturn]] void raise_sum_past(const Reader& reader, uint32_t bad) {
    constexpr int width = dosage_block_width<Reader>::value;
    const uint8_t* at = reader.current() + std::size_t(bad) * (width / 4);
    const uint64_t a = width == 8 ? at[0] : util::LoadLe16(at);
    const uint64_t b = width == 8 ? at[1] : util::LoadLe16(at + 2);
    raise_sum_past_maximum(bad, -1, a + b, reader.maximum());
}

// Runs the one-pass decoder when the setter and the reader have one and the
// block qualifies: unphased, every sample present, every value inside the
// data; or, to a setter that keeps such a block, hands it over checked and
// summed. Returns false, with nothing reported, when the samples must be
// decoded one by one instead.
template <typename Setter, typename Reader>
bool decode_dosage_block(const GenotypeDataBlock& block, const Reader& reader, Setter& setter) {
    constexpr int width = dosage_block_width<Reader>::value;
    if constexpr (has_dosage_block<Setter>::value && width != 0) {
        const uint32_t n = block.number_of_samples;
        if (block.phased || reader.bits_remaining() < 2 * uint64_t(width) * n || any_missing(block.ploidy_bytes, n)) {
            return false;
        }
        if constexpr (has_dosage_keep<Setter>::value) {
            if (setter.keep_dosage_block(reader.current(), n, width)) {
                double sum = 0;
                int count = 0;
                const uint32_t past = check_and_sum_dosages(reader.current(), n, width, &sum, &count);
                if (past < n) raise_sum_past(reader, past);
                setter.end_kept_block(sum, count);
                return true;
            }
        }
        uint32_t bad = n;
        bool gathered = false;
        if constexpr (has_dosage_rows<Setter>::value) {
            double* rows_out = nullptr;
            uint32_t rows = 0;
            const int32_t* sample_of_row = setter.begin_dosage_rows(n, &rows_out, &rows);
            if (sample_of_row) {
                bad = width == 8 ? decode_dosage_rows_8(reader.current(), n, sample_of_row, rows, rows_out)
                                 : decode_dosage_rows_16(reader.current(), n, sample_of_row, rows, rows_out);
                gathered = true;
            }
        }
        if (!gathered) {
            double* out = setter.begin_dosage_block(n);
            if (!out) return false;
            bad = width == 8 ? decode_dosages_8(reader.current(), n, out) : decode_dosages_16(reader.current(), n, out);
        }
        if (bad < n) raise_sum_past(reader, bad);
        if constexpr (has_dosage_rows<Setter>::value) {
            if (gathered) {
                setter.end_dosage_rows(n);
                return true;
            }
        }
        setter.end_dosage_block(n);
        return true;
    } else {
        (void)block;
        (void)reader;
        (void)setter;
        return false;
    }
}
}  // namespace impl

// Decodes variants with two alleles and every sample diploid (the per-sample
// ploidy bits are not read). Unphased samples report a, b and max(0, 1-a-b);
// phased ones v, 1-v for each haplotype. Each sample consumes two stored
// values, missing or not. BGenError as for the general decoder; the stored
// values of an unphased present sample are checked before any of them is
// reported.
//
// Fast path: when the setter has the block interface (see has_dosage_block),
// the width is 8 or 16 bits, the data is unphased and every sample present,
// the samples' dosages are written in one pass into the setter's block
// instead of being reported per probability; the values are the same, bit
// for bit, as the setter would compute from the per-probability calls.
template <typename Setter, typename Reader>
void parse_probability_data_diploid_biallelic(const GenotypeDataBlock& block, Reader& reader, Setter& setter) {
    const uint32_t entries = block.phased ? 4 : 3;
    setter.set_min_max_ploidy(2, 2, entries, entries);
    if (impl::decode_dosage_block(block, reader, setter)) return;
    const uint32_t n = block.number_of_samples;
    // Samples whose two values lie wholly inside the data: these need no check.
    uint64_t whole = reader.bits_remaining() / (2 * uint64_t(reader.value_bits()));
    const uint32_t fit = whole < n ? static_cast<uint32_t>(whole) : n;
    if (block.phased) {
        impl::diploid_samples<true>(block.ploidy_bytes, fit, reader, setter);
    } else {
        impl::diploid_samples<false>(block.ploidy_bytes, fit, reader, setter);
    }
    if (fit < n) {
        setter.set_entry_count(entries);
        BGENIO_THROW(malformed, "layout-2 probability data ends inside sample " + std::to_string(fit) + " of " +
                                    std::to_string(n));
    }
}

// Chooses the decoder (diploid two-allele when K = 2 and the ploidy range is
// exactly 2..2, else general) and the reader (8 bits, 16 bits, or any width)
// and runs it. Errors as for the decoders.
template <typename Setter>
void parse_probability_data(const GenotypeDataBlock& block, Setter& setter) {
    const bool diploid_biallelic = block.number_of_alleles == 2 && block.min_ploidy == 2 && block.max_ploidy == 2;
    if (block.bits == 8) {
        SpecialisedBitParser<8> reader(block.values_begin, block.values_end);
        if (diploid_biallelic)
            parse_probability_data_diploid_biallelic(block, reader, setter);
        else
            parse_probability_data_general(block, reader, setter);
    } else if (block.bits == 16) {
        SpecialisedBitParser<16> reader(block.values_begin, block.values_end);
        if (diploid_biallelic)
            parse_probability_data_diploid_biallelic(block, reader, setter);
        else
            parse_probability_data_general(block, reader, setter);
    } else {
        BitParser reader(block.values_begin, block.values_end, block.bits);
        if (diploid_biallelic)
            parse_probability_data_diploid_biallelic(block, reader, setter);
        else
            parse_probability_data_general(block, reader, setter);
    }
}

}  // namespace v12
}  // namespace bgenio

#endif
