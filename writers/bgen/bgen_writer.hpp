// Writes BGEN files for tests, demos and benchmarks: layouts 1 and 2, no,
// zlib or zstd compression, any bit width, ploidy, phasing and allele count,
// missing samples, and deliberately damaged blocks.
#ifndef WRITERS_BGEN_BGEN_WRITER_HPP
#define WRITERS_BGEN_BGEN_WRITER_HPP

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace bgenwrite {

enum class Compression { none = 0, zlib = 1, zstd = 2 };

// Damage a block on purpose, after encoding it.
enum class Damage {
    none,
    // The first 4 bytes of the stored data are inverted: the zlib or zstd
    // stream header when compressed, otherwise the start of the probability data.
    corrupt,
    // Compressed blocks only. Layout 2: the stated uncompressed length is one
    // more than the real one. Layout 1: the last sample is left out, so the
    // block inflates to 6 bytes fewer than 6N.
    length_mismatch,
};

struct FileOptions {
    uint32_t layout = 2;  // layout field 0-15; blocks are encoded for 1 and 2 only
    Compression compression = Compression::none;
    uint32_t bits = 16;  // layout 2: bits per stored probability, 1 to 32
    uint32_t number_of_samples = 0;
    bool write_sample_identifiers = true;
    std::vector<std::string> sample_identifiers;  // empty: "sample_0", "sample_1", ...
    std::string free_data;                        // the header's free data area
    bool zero_magic = false;                      // four zero bytes in place of "bgen"
    std::string extra_bytes;                      // bytes between the header blocks and the first variant
    int compression_level = 0;                    // 0: the library's default
    bool zstd_content_size = true;                // false: zstd frames do not state their size
};

// One variant. Probabilities are given per present sample as the full list
// of entries a reader reports (layout 1: three; layout 2: P+1 unphased with
// two alleles, C(P+K-1, K-1) unphased, P*K phased), implied ones included,
// which the writer drops. Missing samples take no probabilities.
struct Variant {
    std::string snpid = "snp";
    std::string rsid = "rs";
    std::string chromosome = "01";
    uint32_t position = 0;
    std::vector<std::string> alleles{"A", "G"};  // layout 1 writes exactly the first two
    bool phased = false;
    // Per-sample ploidy byte (the missing bit is added from `missing`); empty:
    // every sample diploid. Bits 6 and 7 of a value are written as given.
    std::vector<uint8_t> ploidy;
    std::vector<uint8_t> missing;  // per sample, non-zero = missing; empty: none
    std::vector<double> probabilities;
    // When not empty, replaces `probabilities`: the raw stored values, all of
    // them (layout 2: every sample's stored count, missing ones included;
    // layout 1: three u16 per sample).
    std::vector<uint32_t> stored_values;
    // When not empty, the uncompressed probability data written verbatim.
    std::vector<uint8_t> raw_probability_data;
    int min_ploidy = -1;  // layout 2 header fields; -1: from `ploidy`
    int max_ploidy = -1;
    Damage damage = Damage::none;
};

// Where a variant record landed: what a ".bgi" row needs.
struct RecordLocation {
    int64_t file_start_position = 0;
    int64_t size_in_bytes = 0;
};

// Writes one file. Variants are encoded into buffers reused from one to the
// next. Throws std::runtime_error on I/O failure and std::invalid_argument
// for a variant that does not fit the options.
class Writer {
public:
    Writer(const std::string& path, const FileOptions& options);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    RecordLocation add(const Variant& variant);
    // Writes the variant count into the header and closes the file.
    void close();

    uint32_t variants_written() const { return m_variants; }

private:
    void encode_layout1(const Variant& variant);
    void encode_layout2(const Variant& variant);
    void compress();
    void write_bytes(const void* data, std::size_t size);

    std::string m_path;
    FileOptions m_options;
    std::ofstream m_out;
    int64_t m_position = 0;
    uint32_t m_variants = 0;
    bool m_closed = false;
    std::vector<uint8_t> m_record;  // identifying data of the variant being written
    std::vector<uint8_t> m_data;    // its uncompressed probability data
    std::vector<uint8_t> m_compressed;
    void* m_zstd = nullptr;  // ZSTD_CCtx, kept from block to block
};

// Number of entries a sample reports: see Variant.
uint32_t EntryCount(uint32_t ploidy, uint32_t alleles, bool phased);

}  // namespace bgenwrite

#endif
