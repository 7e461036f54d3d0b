// Opening a BGEN file and stepping through its variants.
#include "bgenio/view.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "util/format.h"

namespace bgenio {

namespace {

// Bytes of the leading offset field.
const uint64_t e_OffsetBytes = 4;
// Bytes read at opening for the file's metadata.
const std::size_t e_MetadataBytes = 1000;

const char* compression_name(uint32_t compression) {
    switch (compression) {
        case e_NoCompression:
            return "uncompressed";
        case e_ZlibCompression:
            return "zlib";
        case e_ZstdCompression:
            return "zstd";
        default:
            return "unknown compression";
    }
}

// Bytes of a variant's identifying data, from what was read: the sample
// count (layout 1), three u16-length strings, the position, the allele count
// (layout 2) and the u32-length alleles.
uint64_t identifying_data_bytes(uint32_t layout, const std::string& snpid, const std::string& rsid,
                                const std::string& chromosome, const std::vector<std::string>& alleles) {
    // The 6 is the three u16 string lengths and the 4 the position. A layout 2 variant with SNPID
    // "s1", RSID "rs1", chromosome "01" and alleles "A" and "G" gives 6 + 2 + 3 + 2 + 4 = 17, then
    // 2 for the allele count, then 5 per allele: 29 bytes.
    uint64_t bytes = 6 + snpid.size() + rsid.size() + chromosome.size() + 4;
    bytes += layout == e_Layout2 ? 2 : 4;
    for (const std::string& allele : alleles) bytes += 4 + allele.size();
    return bytes;
}

}  // namespace

// The order matters: setup leaves the stream at the first variant, tellg records that place, and
// map_file needs both the place and the file size. An error in setup destroys the half-built view.
View::UniquePtr View::create(const std::string& filename) {
    UniquePtr view(new View());
    view->setup(filename);
    view->m_file_position = static_cast<int64_t>(view->m_stream.tellg());
    view->map_file();
    return view;
}

// Rethrows an error with the file's name in front. After a failure the stream's place is no longer
// known, so the position becomes -1: the byte counting stops, and the next indexed read seeks
// afresh.
void View::raise_for_file(const BGenError& error) {
    m_file_position = -1;
    BGenError named(error.kind, "BGEN file (\"" + m_filename + "\"): " + error.reason, error.source_file.c_str(),
                    error.source_line);
    // The constructor was given the prefixed text; the reason field goes back to the bare one,
    // with the file name kept beside it.
    named.reason = error.reason;
    named.file = m_filename;
    named.reason_names_file = error.reason_names_file;
    throw named;
}

void View::setup(const std::string& filename) {
    m_filename = filename;
    m_file_metadata.filename = filename;
    // Only a regular file is opened: a FIFO would block the open itself, and
    // a directory or device gives no BGEN data. Checked on the path, before
    // any open.
    struct stat info;
    if (::stat(filename.c_str(), &info) != 0) {
        BGENIO_THROW_NAMING(cannot_open, filename, filename + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        BGENIO_THROW_NAMING(cannot_open, filename, filename + " is not a regular file");
    }
    // Opening a stream need not set errno, so it is cleared first and EIO stands in if it is still
    // 0; a stale value would give a misleading message.
    errno = 0;
    m_stream.open(filename, std::ios::in | std::ios::binary);
    if (!m_stream.is_open()) {
        BGENIO_THROW_NAMING(cannot_open, filename, filename + ": " + std::strerror(errno ? errno : EIO));
    }
    m_stream.seekg(0, std::ios::end);
    const std::streamoff end = m_stream.tellg();
    m_stream.seekg(0, std::ios::beg);
    m_file_metadata.file_size = static_cast<int64_t>(end - m_stream.tellg());

    // A file shorter than the buffer ends the read early: 300 bytes leave gcount at 300, and the
    // vector shrinks to that. The short read also sets eofbit and failbit, which must be cleared
    // or the header reads below would fail.
    m_file_metadata.first_1000_bytes.resize(e_MetadataBytes);
    m_stream.read(reinterpret_cast<char*>(m_file_metadata.first_1000_bytes.data()), e_MetadataBytes);
    m_file_metadata.first_1000_bytes.resize(static_cast<std::size_t>(m_stream.gcount()));
    m_stream.clear();

    m_state = reading_header;
    m_stream.seekg(0, std::ios::beg);
    // Counts the bytes consumed so far, starting after the offset field, to be compared with where
    // the offset says the variants begin.
    uint64_t position = e_OffsetBytes;
    try {
        read_offset(m_stream, &m_first_variant_offset);
        position += read_header_block(m_stream, &m_context);
        const uint32_t layout = layout_of(m_context.flags);
        // Checked before the sample identifiers are read, so an unsupported layout stops the
        // opening at the header.
        if (layout != e_Layout1 && layout != e_Layout2) {
            BGENIO_THROW(unsupported, "layout " + std::to_string(layout) + " cannot be read; layouts 1 and 2 can");
        }
        if (m_context.flags & e_SampleIdentifiers) {
            position += read_sample_identifier_block(
                m_stream, m_context, [this](const std::string& id) { m_sample_identifiers.push_back(id); });
            m_has_sample_identifiers = true;
        }
    } catch (const BGenError& error) {
        raise_for_file(error);
    }

    // The offset counts from the end of its own 4-byte field: an offset of 20 puts the first
    // variant at byte 24. The sum is 64-bit because an offset near the u32 maximum would wrap
    // round to a small position.
    const uint64_t first_variant = uint64_t(m_first_variant_offset) + e_OffsetBytes;
    if (first_variant < position) {
        BGENIO_THROW_NAMING(
            malformed, filename,
            string_snprintf("BGEN file (\"%s\") appears malformed - offset (%u) places the first variant "
                            "at byte %llu, inside the header and sample identifier blocks, which end at "
                            "byte %llu.",
                            filename.c_str(), m_first_variant_offset, static_cast<unsigned long long>(first_variant),
                            static_cast<unsigned long long>(position)));
    }
    const std::string too_far =
        string_snprintf("BGEN file (\"%s\") appears malformed - offset specifies more bytes (%u) than are in the file.",
                        filename.c_str(), m_first_variant_offset);
    // The size is compared first, so that a huge offset is refused before a read of that length is
    // tried. Bytes between the header blocks and the first variant are kept, and reading them
    // leaves the stream at the first variant.
    if (first_variant > static_cast<uint64_t>(m_file_metadata.file_size) ||
        !impl::read_exactly(m_stream, first_variant - position, &m_bytes_before_first_variant)) {
        BGENIO_THROW_NAMING(malformed, filename, too_far);
    }
    m_state = awaiting_variant;
}

// With an index query this is the number of selected rows, otherwise the count in the file's
// header.
uint64_t View::number_of_variants() const {
    return m_index_query ? m_index_query->number_of_variants() : m_context.number_of_variants;
}

// A position equal to the file size is let through; read_variant then finds no variant there and
// reports the row. The row number is used only in the error message.
void View::seek_to(int64_t position, uint64_t row) {
    if (position < 0 || position > m_file_metadata.file_size) {
        raise_for_file(BGenError(ErrorKind::malformed,
                                 string_snprintf("index row %llu places a variant at byte %lld, outside the file "
                                                 "of %lld bytes",
                                                 static_cast<unsigned long long>(row), static_cast<long long>(position),
                                                 static_cast<long long>(m_file_metadata.file_size)),
                                 __FILE__, __LINE__));
    }
    // An earlier read may have hit the end of the file, and seekg does nothing on a stream whose
    // failbit is set.
    m_stream.clear();
    m_stream.seekg(position, std::ios::beg);
    if (!m_stream) {
        raise_for_file(BGenError(ErrorKind::malformed,
                                 string_snprintf("cannot seek to byte %lld", static_cast<long long>(position)),
                                 __FILE__, __LINE__));
    }
    m_file_position = position;
}

// Moves to the first selected variant at once. A query that selects nothing causes no seek, and a
// null one returns the view to reading in file order from the stream's present place.
void View::set_query(IndexQuery::UniquePtr query) {
    m_index_query = std::move(query);
    if (m_index_query && m_index_query->number_of_variants() > 0) {
        seek_to(m_index_query->locate_variant(0).first, 0);
    }
}

// Returns false at the end of the selection or, without an index, at the end of the file. The
// variant index stays put here; it advances once the variant's genotype block has been unpacked,
// decoded or skipped.
bool View::read_variant(std::string* SNPID, std::string* RSID, std::string* chromosome, uint32_t* position,
                        std::vector<std::string>* alleles) {
    if (m_index_query) {
        if (m_variant_index >= m_index_query->number_of_variants()) {
            return false;
        }
        const int64_t start = m_index_query->locate_variant(m_variant_index).first;
        // Selected variants that lie next to each other in the file need no seek, which is why the
        // position is tracked so closely. After an error it is -1, so a valid start differs and
        // the seek happens.
        if (start != m_file_position) {
            seek_to(start, m_variant_index);
        }
    }
    // The count has to arrive before the alleles: it sizes the vector, and at() throws for an
    // index beyond that size.
    const AlleleCountSetter set_number_of_alleles = [alleles](std::size_t count) { alleles->resize(count); };
    const AlleleSetter set_allele = [alleles](std::size_t i, const std::string& allele) { alleles->at(i) = allele; };
    bool found = false;
    try {
        found = read_snp_identifying_data(m_stream, m_context, SNPID, RSID, chromosome, position, set_number_of_alleles,
                                          set_allele, &m_allele_buffer);
        // Running out of data is the normal end when reading in file order, but an index row
        // promises a variant. The message is built before raise_for_file resets the position it
        // quotes.
        if (!found && m_index_query) {
            BGENIO_THROW(malformed, "index row " + std::to_string(m_variant_index) + " places a variant at byte " +
                                        std::to_string(m_file_position) + ", where the file ends");
        }
    } catch (const BGenError& error) {
        raise_for_file(error);
    }
    if (!found) {
        return false;
    }
    // Advances by the sizes of the fields just read, so the output strings must still hold exactly
    // what the file held.
    if (m_file_position >= 0) {
        m_file_position += static_cast<int64_t>(
            identifying_data_bytes(layout_of(m_context.flags), *SNPID, *RSID, *chromosome, *alleles));
    }
    m_state = awaiting_genotypes;
    return true;
}

// Without a known position or a successful mapping, the view goes on reading through the file
// stream. The cast is needed because a file stream's own rdbuf() hides the inherited overload that
// takes a buffer.
void View::map_file() {
    if (m_file_position < 0 || !m_mapping.map(m_filename, static_cast<uint64_t>(m_file_metadata.file_size),
                                              static_cast<uint64_t>(m_file_position))) {
        return;
    }
    // The stream's own buffer stays open but unused; every read, seek and
    // skip of m_stream now works on the mapped bytes.
    static_cast<std::istream&>(m_stream).rdbuf(&m_mapping);
}

// Reads the current variant's stored block and leaves it for uncompress_block, either as a range
// inside the mapping or in m_compressed_data. A range in the mapping is good only until the next
// call, which releases skipped pages.
void View::read_block() {
    uint64_t consumed = 0;
    if (m_mapping.mapped()) {
        // The last block read is done with: its pages may go.
        m_mapping.release_skipped();
        // The length field (or layout 1's fixed size), as read_genotype_data_block
        // reads it, then the block itself where it lies in the mapping.
        const uint64_t size = read_genotype_block_size(m_stream, m_context, &consumed);
        // The size comes from the file, so it is checked against the bytes left before a pointer
        // to the block is handed on.
        if (size > m_mapping.remaining()) {
            m_stream.setstate(std::ios::failbit);
            throw_block_cut_short(size);
        }
        // Taken before the skip, which moves next() past the block.
        m_stored_begin = m_mapping.next();
        m_stored_size = size;
        m_mapping.skip(size);
        consumed += size;
    } else {
        // The null pointer tells uncompress_block that the bytes are in m_compressed_data.
        consumed = read_genotype_data_block(m_stream, m_context, &m_compressed_data);
        m_stored_begin = nullptr;
    }
    if (m_file_position >= 0) {
        m_file_position += static_cast<int64_t>(consumed);
    }
}

// Needs read_block first. Sets m_data_begin and m_data_end to the probability data, which lies in
// the mapping when it is stored uncompressed and mapped, and otherwise in m_uncompressed_data.
void View::uncompress_block() {
    if (compression_of(m_context.flags) == e_NoCompression) {
        if (m_stored_begin) {
            m_data_begin = m_stored_begin;
            m_data_end = m_stored_begin + m_stored_size;
            return;
        }
        // The stored bytes are the probability data: trade buffers instead of copying.
        m_compressed_data.swap(m_uncompressed_data);
    } else {
        if (m_stored_begin) {
            // Within capacity after the first blocks: a copy, no allocation.
            m_compressed_data.assign(m_stored_begin, m_stored_begin + m_stored_size);
        }
        uncompress_probability_data(m_context, m_compressed_data, &m_uncompressed_data);
    }
    // Set last, because filling or swapping the buffer can change its address.
    m_data_begin = m_uncompressed_data.data();
    m_data_end = m_data_begin + m_uncompressed_data.size();
}

// The returned reference is to the view's own buffer, which the next block overwrites.
const ByteBuffer& View::read_and_uncompress_genotype_data_block() {
    try {
        read_block();
        // The stream is already past the block, so the state changes even if decompression then
        // fails.
        m_state = awaiting_variant;
        uncompress_block();
        if (m_data_begin != m_uncompressed_data.data()) {
            // A block decoded in place in the mapping: the caller gets a buffer.
            m_uncompressed_data.assign(m_data_begin, m_data_end);
        }
    } catch (const BGenError& error) {
        raise_for_file(error);
    }
    return m_uncompressed_data;
}

// The layout is checked before anything is read, so a layout 1 block is not consumed by a mistaken
// call.
v12::GenotypeDataBlock View::read_and_unpack_v12_genotype_data_block() {
    if (layout_of(m_context.flags) != e_Layout2) {
        raise_for_file(BGenError(ErrorKind::improper_call, "layout-1 data has no layout-2 genotype data block",
                                 __FILE__, __LINE__));
    }
    // Outside the try because this call already names the file in its errors.
    const ByteBuffer& data = read_and_uncompress_genotype_data_block();
    try {
        v12::GenotypeDataBlock block(m_context, data.data(), data.data() + data.size());
        ++m_variant_index;
        return block;
    } catch (const BGenError& error) {
        raise_for_file(error);
    }
}

// Passes over the block without decompressing it. The bgenio:: prefix is required, since the plain
// name would find this method. Index and state move on only if the skip succeeds.
void View::ignore_genotype_data_block() {
    try {
        const uint64_t consumed = bgenio::ignore_genotype_data_block(m_stream, m_context);
        if (m_file_position >= 0) {
            m_file_position += static_cast<int64_t>(consumed);
        }
    } catch (const BGenError& error) {
        raise_for_file(error);
    }
    ++m_variant_index;
    m_state = awaiting_variant;
}

void View::summarise(std::ostream& out) const {
    out << "BGEN file \"" << m_filename << "\": layout " << layout_of(m_context.flags) << ", "
        << compression_name(compression_of(m_context.flags)) << ", " << m_context.number_of_samples << " samples, "
        << m_context.number_of_variants << " variants";
    if (m_index_query) {
        out << ", " << m_index_query->number_of_variants() << " selected by the index";
    }
    out << ".\n";
}

}  // namespace bgenio
