// Decoding speed of the BGEN View on the variants that are fed to the dosage
// setter probability by probability: layout 1, layout 2 at 10 bits, phased
// 8-bit data, and unphased 8-bit data with missing samples (as real imputed
// files have them). 100,000 diploid samples, two alleles, uncompressed blocks
// (the decoding alone is measured), decoded into the BGEN provider's own
// setter with the allele frequency summed after each variant as the provider
// does. Each figure is compared, in the same run, with the one-pass path: the
// same samples at 8 bits, unphased, none missing.
//
// Usage: bgenio_probability_path_bench [--variants V] [--samples N] [--repeats R]
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/bgenio/decode_pass.hpp"
#include "bgen/xfer.h"
#include "bgenio/view.hpp"
#include "writers/bgen/bgen_writer.hpp"

namespace {

using Config = benchsupport::Sizes;
constexpr Config kDefaultSizes = {40, 100000, 11};

struct Kind {
    const char* name;
    uint32_t layout;
    uint32_t bits;
    bool phased;
    double missing;  // share of samples missing in each variant
};

// Probabilities as imputed data tends to have them: most samples certain,
// some spread over two or three genotypes (unphased) or with an uncertain
// haplotype (phased); `kind.missing` of the samples missing, at random.
void FillVariant(bgenwrite::Variant& v, const Kind& kind, uint32_t samples, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double frequency = 0.02 + 0.46 * unit(rng);
    v.phased = kind.phased;
    v.probabilities.clear();
    v.missing.assign(samples, 0);
    for (uint32_t i = 0; i < samples; ++i) {
        if (unit(rng) < kind.missing) {
            v.missing[i] = 1;
            continue;
        }
        if (kind.phased) {
            for (int h = 0; h < 2; ++h) {
                double p = unit(rng) < frequency ? 1.0 : 0.0;
                if (unit(rng) >= 0.85) p = unit(rng);
                v.probabilities.push_back(p);
                v.probabilities.push_back(1.0 - p);
            }
            continue;
        }
        double p[3];
        benchsupport::DrawImputedSample(frequency, rng, p);
        v.probabilities.insert(v.probabilities.end(), p, p + 3);
    }
    if (kind.missing == 0.0) v.missing.clear();
}

std::string Write(const std::string& dir, const Kind& kind, const Config& config) {
    const std::string path = dir + "/" + kind.name + ".bgen";
    bgenwrite::FileOptions options;
    options.layout = kind.layout;
    options.compression = bgenwrite::Compression::none;
    options.bits = kind.bits;
    options.number_of_samples = config.samples;
    bgenwrite::Writer writer(path, options);
    std::mt19937_64 rng(42);
    bgenwrite::Variant v;
    for (uint32_t i = 0; i < config.variants; ++i) {
        v.snpid = "snp" + std::to_string(i);
        v.rsid = "rs" + std::to_string(i);
        v.position = 1000 + i;
        FillVariant(v, kind, config.samples, rng);
        (void)writer.add(v);
    }
    writer.close();
    return path;
}

// The time of read_variant + decode_genotype_data_block over all variants,
// in file order; the opening of the View is not timed.
double DecodePass(const std::string& path, std::vector<double>& output, double* checksum) {
    bgenio::View::UniquePtr view = bgenio::View::create(path);
    double sum = 0;
    const double seconds = benchsupport::TimeDecoding(*view, output, &sum);
    *checksum += sum;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    Config config = kDefaultSizes;
    if (!benchsupport::ReadSizes(argc, argv, &config)) return 1;
    return benchsupport::RunInTempDir("bgenio_probability_path_bench", "bgenio-bench", [&](const std::string& dir) {
        std::vector<double> output(config.samples);
        double checksum = 0;
        std::fprintf(stderr, "writing %u variants x %u samples ...\n", config.variants, config.samples);
        const Kind one_pass = {"layout2_8bit", 2, 8, false, 0.0};
        const std::string reference = Write(dir, one_pass, config);
        // Targets: ratios the decoders compiled for the provider's setter
        // meet (13 to 21 on the machine they were set on), with a margin for
        // a shared machine; through a virtual call per probability they were
        // 28 to 31.
        struct Row {
            Kind kind;
            double target;
        };
        const Row rows[] = {
            {{"layout1", 1, 16, false, 0.0}, 22.0},
            {{"layout2_10bit", 2, 10, false, 0.0}, 25.0},
            {{"layout2_8bit_phased", 2, 8, true, 0.0}, 20.0},
            {{"layout2_8bit_1pct_missing", 2, 8, false, 0.01}, 20.0},
        };
        for (const Row& row : rows) {
            const std::string path = Write(dir, row.kind, config);
            const std::vector<double> best =
                benchsupport::BestInTurn(config.repeats, {[&] { return DecodePass(path, output, &checksum); },
                                                          [&] { return DecodePass(reference, output, &checksum); }});
            const std::string name = std::string("bgen_per_probability_") + row.kind.name;
            benchsupport::Report(name.c_str(), best[0], "the one-pass path: 8-bit unphased, none missing", best[1],
                                 row.target);
        }
        std::fprintf(stderr, "checksum %g\n", checksum + output[0]);
    });
}
