// Decoding speed of the BGEN View on the common case: 100,000 diploid
// samples, two alleles, unphased, decoded into the BGEN provider's own
// setter, with the allele frequency summed after each variant as the provider
// does. Each figure is compared, in the same run, with the decompression (or
// copy) of the same blocks alone.
//
// Usage: bgenio_decode_bench [--variants V] [--samples N] [--repeats R]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include "bench/bench_support.h"
#include "bench/bgenio/decode_pass.hpp"
#include "bgen/xfer.h"
#include "bgenio/bgen.hpp"
#include "bgenio/view.hpp"
#include "writers/bgen/bgen_writer.hpp"
#include "writers/bgi/bgi_writer.hpp"

namespace {

using benchsupport::Report;
using Config = benchsupport::Sizes;
// Field order is variants, samples, repeats: 200 variants of 100,000 samples, with the decode and
// each reference measured 11 times and the best time of each kept.
constexpr Config kDefaultSizes = {200, 100000, 11};

// Genotype probabilities as imputed data tends to have them: most samples
// certain, some spread over two or three genotypes.
void FillVariant(bgenwrite::Variant& v, uint32_t samples, std::mt19937_64& rng) {
    // Fills v with one variant's probabilities, three per sample, all drawn around one allele
    // frequency. The same v can be passed again: resize keeps its storage and the loop overwrites
    // every element.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Lies between 0.02 and 0.48; a draw of 0.5 gives 0.25.
    const double frequency = 0.02 + 0.46 * unit(rng);
    v.probabilities.resize(3 * std::size_t(samples));
    for (uint32_t i = 0; i < samples; ++i) {
        double p[3];
        benchsupport::DrawImputedSample(frequency, rng, p);
        // Sample i owns elements 3i to 3i + 2, so sample 2 fills 6, 7 and 8. Widening to size_t
        // before multiplying keeps the offset from wrapping at 32 bits.
        std::copy(p, p + 3, v.probabilities.begin() + 3 * std::size_t(i));
    }
}

struct File {
    std::string path;
    std::vector<bgenio::ByteBuffer> blocks;  // stored blocks, for the reference
};

// Writes the variants and their index, then reopens the file and copies each stored block into
// memory, so that the references work on exactly the bytes the View decodes, without reading the
// file. The index goes to path + ".bgi", where DecodePass opens it.
File Write(const std::string& dir, const char* name, bgenwrite::Compression compression, uint32_t bits,
           const Config& config) {
    File file;
    file.path = dir + "/" + name + ".bgen";
    bgenwrite::FileOptions options;
    options.compression = compression;
    options.bits = bits;
    options.number_of_samples = config.samples;
    std::vector<bgiwrite::BgiRow> rows;
    {
        bgenwrite::Writer writer(file.path, options);
        // The fixed seed gives every file the same probabilities for given sizes, so the cases
        // differ only in compression and bits.
        std::mt19937_64 rng(42);
        bgenwrite::Variant v;
        for (uint32_t i = 0; i < config.variants; ++i) {
            v.snpid = "snp" + std::to_string(i);
            v.rsid = "rs" + std::to_string(i);
            v.position = 1000 + i;
            FillVariant(v, config.samples, rng);
            // The index row needs the record's offset and size, which add returns once the record
            // is placed.
            const bgenwrite::RecordLocation where = writer.add(v);
            bgiwrite::BgiRow row;
            row.chromosome = v.chromosome;
            row.position = v.position;
            row.rsid = v.rsid;
            row.allele1 = "A";
            row.allele2 = "G";
            row.file_start_position = where.file_start_position;
            row.size_in_bytes = where.size_in_bytes;
            rows.push_back(row);
        }
        // The file has to be complete before the View and the stream below open it.
        writer.close();
    }
    bgiwrite::WriteBgi(file.path + ".bgi", rows);
    // The stored blocks, read once with the container readers.
    bgenio::View::UniquePtr view = bgenio::View::create(file.path);
    std::ifstream in(file.path, std::ios::binary);
    for (const bgiwrite::BgiRow& row : rows) {
        // Seeking to each record start makes every read independent of where the previous one
        // stopped.
        in.seekg(row.file_start_position);
        std::string snpid, rsid, chromosome;
        uint32_t position;
        std::vector<std::string> alleles;
        // The identifying data come before the genotype block, so they are read only to bring the
        // stream to it; the values are dropped. The first callback sizes alleles before the second
        // stores into it.
        if (!bgenio::read_snp_identifying_data(
                in, view->context(), &snpid, &rsid, &chromosome, &position, [&](std::size_t k) { alleles.resize(k); },
                [&](std::size_t i, const std::string& a) { alleles[i] = a; }))
            throw std::runtime_error("cannot read back " + file.path);
        bgenio::ByteBuffer block;
        (void)bgenio::read_genotype_data_block(in, view->context(), &block);
        file.blocks.push_back(std::move(block));
    }
    return file;
}

// The time of read_variant + decode_genotype_data_block over all variants;
// the opening of the View and its index query is not timed.
double DecodePass(const File& file, std::vector<double>& output, double* checksum) {
    // TimeDecoding runs the View to its last variant, so each pass needs a fresh one.
    bgenio::View::UniquePtr view = bgenio::View::create(file.path);
    bgenio::IndexQuery::UniquePtr query = bgenio::IndexQuery::create(file.path + ".bgi");
    query->initialise();
    // The View takes ownership of the query, which is therefore initialised first.
    view->set_query(std::move(query));
    double sum = 0;
    const double seconds = benchsupport::TimeDecoding(*view, output, &sum);
    *checksum = sum;
    return seconds;
}

// Stands in the references for the cost of storing one double per sample. It converts one byte per
// element, so the values mean nothing as probabilities, and data must hold at least output.size()
// bytes.
void WritePass(const uint8_t* data, std::vector<double>& output) {
    const std::size_t n = output.size();
    for (std::size_t i = 0; i < n; ++i) output[i] = static_cast<double>(data[i]);
}

}  // namespace

int main(int argc, char** argv) {
    Config config = kDefaultSizes;
    if (!benchsupport::ReadSizes(argc, argv, &config)) return 1;
    // The figure and its references are taken in turn, config.repeats times.
    return benchsupport::RunInTempDir("bgenio_decode_bench", "bgenio-bench", [&](const std::string& dir) {
        // Allocated once and shared by all passes, so no measurement includes the allocation.
        std::vector<double> output(config.samples);
        // Holds any unpacked block here: at 16 bits a block has 10 header bytes, one ploidy byte
        // and two 2-byte probabilities per sample, 500,010 bytes for 100,000 samples against
        // 1,600,064 reserved.
        bgenio::ByteBuffer scratch(16 * std::size_t(config.samples) + 64);
        double checksum = 0;
        std::fprintf(stderr, "writing %u variants x %u samples ...\n", config.variants, config.samples);
        // Puts the decode first, so best[0] is its time and best[1] onwards are the references in
        // the order given.
        auto in_turn = [&](const File& file, const std::vector<std::function<void()>>& references) {
            std::vector<std::function<double()>> runs = {[&] { return DecodePass(file, output, &checksum); }};
            for (const std::function<void()>& reference : references) {
                // Captures the caller's function by reference, which is valid because runs is used
                // up before in_turn returns.
                runs.push_back([&reference] { return benchsupport::Seconds(reference); });
            }
            return benchsupport::BestInTurn(config.repeats, runs);
        };

        {
            // Each case has its own scope, which frees the blocks held in memory before the next
            // file is written.
            const File file = Write(dir, "zlib8", bgenwrite::Compression::zlib, 8, config);
            libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
            // RunInTempDir catches this, removes the directory and returns 1.
            if (!decompressor) throw std::bad_alloc();
            const std::vector<double> best = in_turn(
                file,
                {[&] {
                     for (const bgenio::ByteBuffer& block : file.blocks) {
                         // uncompress takes the capacity in length and leaves the unpacked size
                         // there, so it is set again for each block.
                         uLongf length = uLongf(scratch.size());
                         // The first 4 bytes of a compressed block give its unpacked size; the
                         // zlib stream starts after them.
                         if (uncompress(scratch.data(), &length, block.data() + 4, uLong(block.size() - 4)) != Z_OK)
                             throw std::runtime_error("zlib reference failed");
                     }
                 },
                 [&] {
                     for (const bgenio::ByteBuffer& block : file.blocks) {
                         std::size_t length = 0;
                         // Passing &length allows an output shorter than scratch; with a null
                         // pointer libdeflate would demand that the buffer be filled exactly.
                         if (libdeflate_zlib_decompress(decompressor, block.data() + 4, block.size() - 4,
                                                        scratch.data(), scratch.size(), &length) != LIBDEFLATE_SUCCESS)
                             throw std::runtime_error("libdeflate reference failed");
                     }
                 }});
            libdeflate_free_decompressor(decompressor);
            // A ratio below 1 means that reading, unpacking and decoding together beat zlib's
            // unpacking alone: 0.3 s against 0.6 s prints 0.500.
            Report("bgen_decode_zlib_8bit", best[0], "zlib uncompress of the same blocks", best[1], 0.6);
            Report("bgen_decode_zlib_8bit", best[0], "libdeflate_zlib_decompress of the same blocks", best[2], 1.3);
        }
        {
            const File file = Write(dir, "zstd16", bgenwrite::Compression::zstd, 16, config);
            const std::vector<double> best =
                in_turn(file, {[&] {
                            for (const bgenio::ByteBuffer& block : file.blocks) {
                                const std::size_t length =
                                    ZSTD_decompress(scratch.data(), scratch.size(), block.data() + 4, block.size() - 4);
                                // ZSTD_decompress returns either a size or an error code in the
                                // same size_t, so only ZSTD_isError can tell them apart.
                                if (ZSTD_isError(length)) throw std::runtime_error("zstd reference failed");
                                // Skips the 10 header bytes and one ploidy byte per sample to
                                // start at the probabilities, byte 100,010 for 100,000 samples.
                                WritePass(scratch.data() + 10 + config.samples, output);
                            }
                        }});
            Report("bgen_decode_zstd_16bit", best[0], "ZSTD_decompress of the same blocks + a pass writing the doubles",
                   best[1], 1.3);
        }
        {
            const File file = Write(dir, "none16", bgenwrite::Compression::none, 16, config);
            const std::vector<double> best = in_turn(file, {[&] {
                                                         for (const bgenio::ByteBuffer& block : file.blocks) {
                                                             // An uncompressed block is copied whole, with no
                                                             // 4-byte skip.
                                                             std::memcpy(scratch.data(), block.data(), block.size());
                                                             WritePass(scratch.data() + 10 + config.samples, output);
                                                         }
                                                     }});
            Report("bgen_decode_uncompressed_16bit", best[0], "memcpy of the same blocks + a pass writing the doubles",
                   best[1], 2.0);
        }
        // Printing the results keeps the decoding and the writes from being optimised away; stderr
        // keeps them out of the RESULT rows on stdout.
        std::fprintf(stderr, "checksum %g\n", checksum + output[0]);
    });
}
