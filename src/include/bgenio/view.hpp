// An open BGEN file positioned at a variant: reads the identifying data and
// decodes the genotype data block of one variant after another, either in
// file order or in the order of an attached index query.
#ifndef BGENIO_VIEW_HPP
#define BGENIO_VIEW_HPP

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bgenio/context.hpp"
#include "bgenio/dosage_sink.hpp"
#include "bgenio/error.hpp"
#include "bgenio/file_mapping.hpp"
#include "bgenio/index_query.hpp"
#include "bgenio/setter.hpp"

namespace bgenio {

namespace v12 {
struct GenotypeDataBlock;  // the parsed head of layout-2 data (bgenio/bgen_v12.hpp)
}  // namespace v12

// Reading a file: create, optionally set_query, then repeatedly read_variant
// and, when it returned true, exactly one of decode_genotype_data_block,
// read_and_unpack_v12_genotype_data_block or ignore_genotype_data_block.
// BGenError messages raised through a View begin with the file's name
// (BGEN file ("<path>"): ...); their `reason` is the text without it.
// After any error the View is not usable for further reads.
//
// A regular file is read through a mapping of the size it had at opening.
// Before each variant's identifying data and each genotype block is read
// from it, the file's size is checked again: a file cut shorter since
// opening (another job rewriting it in place) raises BGenError (malformed)
// "<path> was cut short while open: now N bytes, M expected ..." instead of
// the SIGBUS a read of its lost pages would give. Compressed blocks are read
// from the file itself (pread), so a cut during their copy is the same error.
// An uncompressed block is decoded in the mapping; a file cut in the moment
// between its check and the end of its decoding can still raise SIGBUS.
class View {
public:
    typedef std::unique_ptr<View> UniquePtr;

    // Where the View stands in its calling order.
    enum State { not_open = 0, reading_header = 1, awaiting_variant = 2, awaiting_genotypes = 3 };

    // Opens `filename` and reads its offset, header block, sample identifiers
    // and the bytes before the first variant. Nothing but a regular file is
    // opened, so the call never blocks on a FIFO. BGenError, with a reason
    // that names the file itself: cannot_open "<path>: <the system's reason>"
    // when the file cannot be opened, "<path> is not a regular file" for a
    // FIFO, device, directory or socket; malformed "BGEN file ("<path>")
    // appears malformed - ..." when the offset lies beyond the file or before
    // the end of the header and sample blocks. BGenError named as below for a
    // malformed header, and (unsupported) for layouts other than 1 and 2.
    static UniquePtr create(const std::string& filename);

    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // N from the header.
    uint32_t number_of_samples() const { return m_context.number_of_samples; }
    // The query's variant count when a query is attached, else M from the header.
    uint64_t number_of_variants() const;

    // Takes ownership of `query` (replacing any earlier one) and, when it
    // selects at least one variant, seeks to the first. Meant for a freshly
    // opened View. BGenError when that position lies outside the file.
    void set_query(IndexQuery::UniquePtr query);

    // With a query, makes selected variant `i` the one the next read_variant
    // reads (that call seeks to it), as if the variants before it had been
    // read; for a View awaiting a variant. BGenError (improper_call) without
    // a query or while a variant's genotypes are awaited.
    void move_to(uint64_t i);

    // Reads the next variant's identifying data; `alleles` is resized to K.
    // With a query, returns false without reading once every selected variant
    // has been consumed, and otherwise reads at the selected variant's position
    // (seeking only when the stream stands elsewhere); BGenError when that
    // position holds no record, or a record of another chromosome or
    // position than the index row names (IndexQuery::check_variant). Without
    // a query, returns false at the end of the data. BGenError for a damaged
    // or cut record.
    [[nodiscard]] bool read_variant(std::string* SNPID, std::string* RSID, std::string* chromosome, uint32_t* position,
                                    std::vector<std::string>* alleles);

    // Reads, decompresses and decodes the genotype data block of the variant
    // just read into `setter` (protocol in bgenio/setter.hpp); then the View awaits
    // the next variant. A DosageSink is decoded into directly, every other
    // setter through DosageSetter, one virtual call per probability.
    // BGenError for a damaged, cut or inconsistent block; setter exceptions
    // propagate unchanged. On any error the View stays
    // awaiting genotypes and the variant is not counted as consumed.
    template <typename Setter>
    void decode_genotype_data_block(Setter& setter);

    // Reads and decompresses the block of the variant just read and returns
    // the uncompressed data (valid until the next read). Does not count the
    // variant as consumed. BGenError as for decode_genotype_data_block.
    const ByteBuffer& read_and_uncompress_genotype_data_block();

    // Reads, decompresses and parses the layout-2 block of the variant just
    // read, counting it as consumed. The block points into the View's buffer
    // and is valid until the next read. BGenError (improper_call) for layout-1
    // files, and as for decode_genotype_data_block. For the library's own
    // tests: the block's type is in the decoders' header.
    v12::GenotypeDataBlock read_and_unpack_v12_genotype_data_block();

    // Skips the block of the variant just read, counting it as consumed.
    // BGenError when the data ends inside it.
    void ignore_genotype_data_block();

    // The stream position after the last completed read; -1 after an error.
    int64_t current_file_position() const { return m_file_position; }
    const FileMetadata& file_metadata() const { return m_file_metadata; }
    const Context& context() const { return m_context; }
    State state() const { return m_state; }
    // Blocks read or skipped since opening; with a query, its next row.
    uint64_t variant_index() const { return m_variant_index; }
    uint32_t first_variant_offset() const { return m_first_variant_offset; }
    bool has_sample_identifiers() const { return m_has_sample_identifiers; }
    const std::vector<std::string>& sample_identifiers() const { return m_sample_identifiers; }
    const ByteBuffer& bytes_before_first_variant() const { return m_bytes_before_first_variant; }

    // Writes one line: file, layout, compression, sample and variant counts.
    void summarise(std::ostream& out) const;

    // Implementation details follow.
private:
    View() = default;
    void setup(const std::string& filename);
    // decode_genotype_data_block for the setter interface and for the dosage
    // sink, for each of which the decoders are compiled once (decode_with, in
    // view_decode.hpp).
    void decode_into(DosageSetter& setter);
    void decode_into(DosageSink& sink);
    template <typename Setter>
    void decode_with(Setter& setter);
    void seek_to(int64_t position, uint64_t row);
    // Reads through a mapping of the file from here on, when it can be
    // mapped; otherwise through m_stream's own buffer.
    void map_file();
    // Reads the stored block: into m_compressed_data, or, from a mapping and
    // stored uncompressed, leaves m_stored_begin at its bytes in the mapping.
    void read_block();
    // With a mapping, raises the cut-short error when the file is now
    // shorter than the mapping; nothing without one.
    void require_whole_file();
    // Leaves the block's probability data at [m_data_begin, m_data_end): in
    // m_uncompressed_data, or in the mapping when the file is mapped and the
    // block stored uncompressed.
    void uncompress_block();
    // Re-raises a BGenError with the file's name in front of its message.
    [[noreturn]] void raise_for_file(const BGenError& error);

    std::string m_filename;
    // Read through m_stream once the file is mapped (see map_file).
    impl::MappedFileBuffer m_mapping;
    std::ifstream m_stream;
    uint64_t m_variant_index = 0;
    IndexQuery::UniquePtr m_index_query;
    FileMetadata m_file_metadata;
    uint32_t m_first_variant_offset = 0;
    Context m_context;
    bool m_has_sample_identifiers = false;
    std::vector<std::string> m_sample_identifiers;
    ByteBuffer m_bytes_before_first_variant;
    State m_state = not_open;
    int64_t m_file_position = -1;
    ByteBuffer m_compressed_data;
    ByteBuffer m_uncompressed_data;
    const uint8_t* m_stored_begin = nullptr;
    uint64_t m_stored_size = 0;
    const uint8_t* m_data_begin = nullptr;
    const uint8_t* m_data_end = nullptr;
    std::string m_allele_buffer;
};

template <typename Setter>
void View::decode_genotype_data_block(Setter& setter) {
    if constexpr (std::is_base_of<DosageSetter, Setter>::value || std::is_same<DosageSink, Setter>::value) {
        decode_into(setter);
    } else {
        SetterAdapter<Setter> adapter(setter);
        decode_into(adapter);
    }
}

}  // namespace bgenio

#endif
