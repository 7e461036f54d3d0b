// Layout-2 block parsing, entry arithmetic and the exact-quotient tables.
#include "bgenio/bgen_v12.hpp"

#include "bgenio/bgen.hpp"

namespace bgenio {
namespace v12 {

namespace {

// Layout-2 probability data head: N (u32), K (u16), min and max ploidy (u8 each).
const std::size_t e_FixedHeadBytes = 8;
// Two bytes between the ploidy table and the values: phased flag and bit width.
const std::size_t e_FlagBytes = 2;

constexpr impl::UnitFractions8 make_unit_fractions_8() {
    impl::UnitFractions8 t{};
    for (int v = 0; v < 256; ++v) t.values[v] = static_cast<double>(v) / 255.0;
    return t;
}

}  // namespace

// Constant-initialised: no code runs to fill it.
const impl::UnitFractions8 impl::unit_fractions_8 = make_unit_fractions_8();

void impl::raise_sum_past_maximum(uint32_t sample, int haplotype, uint64_t sum, uint64_t maximum) {
    const std::string which = haplotype < 0 ? std::string() : ", haplotype " + std::to_string(haplotype) + ",";
    BGENIO_THROW(malformed, "layout-2 sample " + std::to_string(sample) + which + " stores probabilities summing to " +
                                std::to_string(sum) + ", more than the " + std::to_string(maximum) +
                                " that stands for 1");
}

bool n_choose_k(uint32_t n, uint32_t k, uint32_t* result) {
    if (k > n) {
        *result = 0;
        return true;
    }
    // C(n, k) = C(n, n - k); the smaller one needs fewer steps.
    if (n - k < k) k = n - k;
    // C(m, i) for m = n - k + i rises to C(n, k); every intermediate value is
    // at most the result, so stopping at the first one above 32 bits is exact.
    uint64_t c = 1;
    for (uint32_t i = 1; i <= k; ++i) {
        c = c * (uint64_t(n) - k + i) / i;
        if (c > UINT32_MAX) return false;
    }
    *result = static_cast<uint32_t>(c);
    return true;
}

bool count_entries(uint32_t ploidy, uint32_t alleles, bool phased, EntryCounts* out) {
    if (alleles == 0) return false;
    if (phased) {
        const uint64_t entries = uint64_t(ploidy) * alleles;
        if (entries > UINT32_MAX) return false;
        out->entries = static_cast<uint32_t>(entries);
        out->stored = static_cast<uint32_t>(uint64_t(ploidy) * (alleles - 1));
        return true;
    }
    if (alleles == 1) {
        out->entries = 1;
        out->stored = 0;
        return true;
    }
    if (alleles == 2) {
        out->entries = ploidy + 1;
        out->stored = ploidy;
        return true;
    }
    uint32_t entries = 0;
    if (!n_choose_k(ploidy + alleles - 1, alleles - 1, &entries)) return false;
    out->entries = entries;
    out->stored = entries - 1;
    return true;
}

GenotypeDataBlock::GenotypeDataBlock(const Context& context_, const uint8_t* buffer, const uint8_t* end)
    : context(context_) {
    const std::size_t size = static_cast<std::size_t>(end - buffer);
    if (size < e_FixedHeadBytes) {
        BGENIO_THROW(malformed,
                     "layout-2 probability data of " + std::to_string(size) + " bytes is shorter than its 8-byte head");
    }
    number_of_samples = util::LoadLe32(buffer);
    bgenio::impl::check_sample_count(context, number_of_samples, "layout-2 probability data");
    if (uint64_t(size) < e_FixedHeadBytes + uint64_t(number_of_samples) + e_FlagBytes) {
        BGENIO_THROW(malformed,
                     "layout-2 probability data of " + std::to_string(size) + " bytes ends inside its ploidy table");
    }
    number_of_alleles = util::LoadLe16(buffer + 4);
    min_ploidy = buffer[6];
    max_ploidy = buffer[7];
    ploidy_bytes = buffer + e_FixedHeadBytes;
    phased = (ploidy_bytes[number_of_samples] & 1) != 0;
    bits = ploidy_bytes[number_of_samples + 1];
    values_begin = ploidy_bytes + number_of_samples + e_FlagBytes;
    values_end = end;
    if (number_of_alleles == 0) {
        BGENIO_THROW(malformed, "layout-2 variant with 0 alleles");
    }
    if (bits == 0 || bits > 32) {
        BGENIO_THROW(malformed, "layout-2 variant stores probabilities in " + std::to_string(bits) +
                                    " bits; 1 to 32 are possible");
    }
}

}  // namespace v12
}  // namespace bgenio
