// Layout-1 probability data: per sample three u16 values, the probabilities
// of the genotypes AA, AB and BB times a conversion factor.
#ifndef BGENIO_BGEN_V11_HPP
#define BGENIO_BGEN_V11_HPP

#include <cstddef>
#include <cstdint>
#include <string>

#include "bgenio/context.hpp"
#include "bgenio/error.hpp"
#include "util/bytes.h"

namespace bgenio {
namespace v11 {

double get_probability_conversion_factor(uint32_t flags);

// Stored sums a writer's rounding may leave above the conversion factor.
const uint32_t e_RoundingSlack = 2;

// Decodes the uncompressed layout-1 data [data, data + size) into `setter`:
// set_min_max_ploidy(2, 2, 3, 3), then per sample set_entry_count(3) and
// three set_probability calls. BGenError, before any setter call, unless
// size is exactly 6N and the three stored values of every sample sum to at
// most the conversion factor plus e_RoundingSlack (probabilities summing to
// at most 1, up to the writer's rounding); the message names the first such
// sample (counted from 0). BGenError (improper_call) when the context's
// layout has no conversion factor (layouts 2 to 15). Reads nothing outside
// the data.
template <typename Setter>
void parse_probability_data(const uint8_t* data, std::size_t size, const Context& context, Setter& setter) {
    const uint64_t n = context.number_of_samples;
    if (size != 6 * n) {
        BGENIO_THROW(malformed, "layout-1 probability data of " + std::to_string(size) + " bytes, expected " +
                                    std::to_string(6 * n) + " for " + std::to_string(n) + " samples");
    }
    const double factor = get_probability_conversion_factor(context.flags);
    if (!(factor > 0.0)) {
        BGENIO_THROW(improper_call,
                     "layout " + std::to_string(layout_of(context.flags)) + " data is not layout-1 probability data");
    }
    const uint32_t limit = static_cast<uint32_t>(factor) + e_RoundingSlack;
    // Probabilities summing past 1 would give a dosage above 2: the block is
    // damaged. Checked first, so that the setter sees all or nothing.
    for (std::size_t i = 0; i + 5 < size; i += 6) {
        const uint32_t sum =
            uint32_t(util::LoadLe16(data + i)) + util::LoadLe16(data + i + 2) + util::LoadLe16(data + i + 4);
        if (sum > limit) {
            BGENIO_THROW(malformed, "layout-1 probability data of sample " + std::to_string(i / 6) +
                                        " stores values summing to " + std::to_string(sum) + ", past " +
                                        std::to_string(static_cast<uint32_t>(factor)) +
                                        " (probabilities summing past 1)");
        }
    }
    setter.set_min_max_ploidy(2, 2, 3, 3);
    // 32768 is a power of two, so multiplying by its inverse gives exactly the quotient.
    const bool power_of_two = factor == 32768.0;
    const double inverse = 1.0 / 32768.0;
    for (uint64_t i = 0; i < n; ++i, data += 6) {
        setter.set_entry_count(3);
        for (uint32_t j = 0; j < 3; ++j) {
            const double v = static_cast<double>(util::LoadLe16(data + 2 * j));
            setter.set_probability(j, power_of_two ? v * inverse : v / factor);
        }
    }
}

}  // namespace v11
}  // namespace bgenio

#endif
