// Layout-1 probability data: per sample three u16 values, the probabilities
// of the genotypes AA, AB and BB times a conversion factor.
#ifndef BGENIO_BGEN_V11_HPP
#define BGENIO_BGEN_V11_HPP

#include <cstddef>
#include <cstdint>
#include <string>

#include "bgenio/context.hpp"
#include "bgenio/error.hpp"

namespace bgenio {
namespace v11 {

double get_probability_conversion_factor(uint32_t flags);

// Decodes the uncompressed layout-1 data [data, data + size) into `setter`:
// set_min_max_ploidy(2, 2, 3, 3), then per sample set_entry_count(3) and
// three set_probability calls. BGenError, before any setter call, unless
// size is exactly 6N and every stored value is at most the conversion factor
// (a probability of at most 1). Reads nothing outside the data.
template <typename Setter>
void parse_probability_data(const uint8_t* data, std::size_t size, const Context& context,
                            Setter& setter) {
    const uint64_t n = context.number_of_samples;
    if (size != 6 * n) {
        BGENIO_THROW("layout-1 probability data of " + std::to_string(size) + " bytes, expected " +
                     std::to_string(6 * n) + " for " + std::to_string(n) + " samples");
    }
    const double factor = get_probability_conversion_factor(context.flags);
    // A stored value above the factor would report a probability above 1:
    // the block is damaged. Checked first, so that the setter sees all or nothing.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const double v = static_cast<double>(data[i] | (data[i + 1] << 8));
        if (v > factor) {
            BGENIO_THROW("layout-1 probability data of sample " + std::to_string(i / 6) + " stores " +
                         std::to_string(static_cast<uint32_t>(v)) + ", a probability above 1");
        }
    }
    setter.set_min_max_ploidy(2, 2, 3, 3);
    // 32768 is a power of two, so multiplying by its inverse gives exactly the quotient.
    const bool power_of_two = factor == 32768.0;
    const double inverse = 1.0 / 32768.0;
    for (uint64_t i = 0; i < n; ++i, data += 6) {
        setter.set_entry_count(3);
        for (uint32_t j = 0; j < 3; ++j) {
            const double v = static_cast<double>(data[2 * j] | (data[2 * j + 1] << 8));
            setter.set_probability(j, power_of_two ? v * inverse : v / factor);
        }
    }
}

}  // namespace v11
}  // namespace bgenio

#endif
