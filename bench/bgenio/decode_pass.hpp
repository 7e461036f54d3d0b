// What the BGEN decoding benchmarks share: one sample's genotype
// probabilities as imputed data tends to have them, and the timed part, every
// variant of an open View decoded into the BGEN provider's own setter, with
// the allele frequency summed after each variant as the provider does.
#ifndef BENCH_BGENIO_DECODE_PASS_HPP
#define BENCH_BGENIO_DECODE_PASS_HPP

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bgen/xfer.h"
#include "bgenio/view.hpp"

namespace benchsupport {

// Writes one diploid sample's three probabilities to p: its genotype drawn
// at the allele `frequency`, certain in 85% of samples, otherwise spread over
// two or three genotypes.
inline void DrawImputedSample(double frequency, std::mt19937_64& rng, double p[3]) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    p[0] = p[1] = p[2] = 0;
    const double u = unit(rng);
    const int genotype = u < frequency * frequency ? 0 : u < frequency * (2 - frequency) ? 1 : 2;
    if (unit(rng) < 0.85) {
        p[genotype] = 1.0;
    } else {
        const double a = unit(rng), b = unit(rng) * (1 - a);
        p[genotype] = a;
        p[(genotype + 1) % 3] = b;
        p[(genotype + 2) % 3] = 1 - a - b;
    }
}

// Seconds that read_variant + decode_genotype_data_block take over the
// View's remaining variants, into `output` (one double per sample); *sum
// receives the sum of the variants' allele frequencies, so that the work
// cannot be left out.
inline double TimeDecoding(bgenio::View& view, std::vector<double>& output, double* sum) {
    std::string snpid, rsid, chromosome;
    uint32_t position;
    std::vector<std::string> alleles;
    double frequencies = 0;
    const int rows = static_cast<int>(output.size());
    const double seconds = Seconds([&] {
        while (view.read_variant(&snpid, &rsid, &chromosome, &position, &alleles)) {
            BgenXfer setter(output.data(), rows, std::numeric_limits<double>::quiet_NaN());
            view.decode_genotype_data_block(setter);
            double dosage_sum = 0;
            int dosage_count = 0;
            setter.sum_dosages(&dosage_sum, &dosage_count);
            frequencies += dosage_sum / (2.0 * dosage_count);
        }
    });
    *sum = frequencies;
    return seconds;
}

}  // namespace benchsupport

#endif
