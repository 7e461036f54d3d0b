// The container readers: offset, header block, sample identifier block,
// variant identifying data and stored genotype data blocks.
#include "bgenio/bgen.hpp"

#include <limits>

namespace bgenio {

namespace {

// Fixed part of the header block: LH, M, N, magic and flags, 4 bytes each.
const uint32_t e_FixedHeaderBytes = 20;
// Layout-1 genotype data per sample: three u16 probabilities.
const uint64_t e_Layout1BytesPerSample = 6;

// True when the stream stands exactly at the end of the data: the clean end
// of a variant list, as opposed to a record cut short.
bool at_end_of_data(std::istream& stream) { return stream.peek() == std::char_traits<char>::eof(); }

}  // namespace

// Throws unless a record's own sample count equals the header's. `record` opens the message, so it
// should read as its subject, as "variant record" does.
void impl::check_sample_count(const Context& context, uint32_t samples, const char* record) {
    if (samples != context.number_of_samples) {
        BGENIO_THROW(malformed, std::string(record) + " is for " + std::to_string(samples) +
                                    " samples but the header says " + std::to_string(context.number_of_samples));
    }
}

void read_offset(std::istream& stream, uint32_t* offset) { read_little_endian_integer(stream, offset); }

// Reads the fields in file order and returns the block's length, which includes the length field
// itself. A length of 24 therefore leaves 4 bytes of free data between the magic bytes and the
// flags.
uint32_t read_header_block(std::istream& stream, Context* context) {
    uint32_t header_length = 0, variants = 0, samples = 0, flags = 0;
    read_little_endian_integer(stream, &header_length);
    // Must come before the subtraction below: the lengths are unsigned, so 16 - 20 would wrap to
    // 4294967292 bytes of free data.
    if (header_length < e_FixedHeaderBytes) {
        BGENIO_THROW(malformed, "header block length " + std::to_string(header_length) +
                                    " is below the 20 bytes of its fixed fields");
    }
    read_little_endian_integer(stream, &variants);
    read_little_endian_integer(stream, &samples);
    std::string magic, free_data;
    if (!impl::read_exactly(stream, 4, &magic) ||
        !impl::read_exactly(stream, header_length - e_FixedHeaderBytes, &free_data)) {
        BGENIO_THROW(malformed, "unexpected end of file inside the header block");
    }
    read_little_endian_integer(stream, &flags);
    // The zero bytes are built by count because a string made from a literal would end at its
    // first zero.
    if (magic != "bgen" && magic != std::string(4, '\0')) {
        BGENIO_THROW(malformed, "magic bytes are neither \"bgen\" nor four zero bytes");
    }
    if (!stream) {
        BGENIO_THROW(malformed, "unexpected end of file inside the header block");
    }
    // The context is filled only once the whole block has been read and checked, so a refused
    // header leaves it as it was.
    context->number_of_samples = samples;
    context->number_of_variants = variants;
    context->magic = magic;
    context->free_data = free_data;
    context->flags = flags;
    return header_length;
}

// Passes each identifier to `callback` in file order and returns the bytes taken, summed from the
// lengths read: 8 for the two leading integers, then 2 plus the length for each ID. The IDs "A1"
// and "B22" give 8 + 4 + 5 = 17. One string is reused for all IDs, so a callback that receives a
// reference must copy what it wants to keep.
uint64_t read_sample_identifier_block(std::istream& stream, const Context&, const SampleIdentifierSetter& callback) {
    uint32_t block_length = 0, count = 0;
    read_little_endian_integer(stream, &block_length);
    read_little_endian_integer(stream, &count);
    uint64_t bytes = 8;
    std::string identifier;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t length = 0;
        read_length_followed_by_data(stream, &length, &identifier);
        callback(identifier);
        bytes += 2 + uint64_t(length);
    }
    return bytes;
}

// Reads one variant up to, but not including, its genotype data; the caller must then read or skip
// that block before asking for the next variant. Returns false only when no byte of a record is
// left, and throws when the data ends partway through one.
bool read_snp_identifying_data(std::istream& stream, const Context& context, std::string* SNPID, std::string* RSID,
                               std::string* chromosome, uint32_t* position,
                               const AlleleCountSetter& set_number_of_alleles, const AlleleSetter& set_allele,
                               std::string* allele_buffer) {
    const uint32_t layout = layout_of(context.flags);
    uint16_t length16 = 0;
    // Has to come before the first read, while the end of the list can still be told from a
    // truncated record. Peeking at the end sets the stream's eof flag.
    if (at_end_of_data(stream)) {
        return false;
    }
    // Records before layout 2 start with their own sample count, which is checked before the rest
    // of the record is read.
    if (layout < e_Layout2) {
        uint32_t samples = 0;
        read_little_endian_integer(stream, &samples);
        impl::check_sample_count(context, samples, "variant record");
        read_length_followed_by_data(stream, &length16, SNPID);
    } else if (layout == e_Layout2) {
        read_length_followed_by_data(stream, &length16, SNPID);
    }
    read_length_followed_by_data(stream, &length16, RSID);
    read_length_followed_by_data(stream, &length16, chromosome);
    read_little_endian_integer(stream, position);
    // Only layout 2 stores an allele count; the earlier layouts have two alleles by definition.
    uint16_t alleles = 2;
    if (layout == e_Layout2) {
        read_little_endian_integer(stream, &alleles);
    }
    // Called before the first allele, so the receiver can size its storage.
    set_number_of_alleles(alleles);
    std::string local;
    // A caller's buffer keeps its capacity from one variant to the next, which saves allocations;
    // each allele overwrites the last, whichever string is used.
    std::string* allele = allele_buffer ? allele_buffer : &local;
    for (uint16_t i = 0; i < alleles; ++i) {
        uint32_t length32 = 0;
        read_length_followed_by_data(stream, &length32, allele);
        set_allele(i, *allele);
    }
    // Tested once, after all the fields, so the setters may already have been given data from a
    // truncated record. Discard what they stored when this throws.
    if (!stream) {
        BGENIO_THROW(malformed, "unexpected end of file inside a variant's identifying data");
    }
    return true;
}

bool read_snp_identifying_data(std::istream& stream, const Context& context, std::string* SNPID, std::string* RSID,
                               std::string* chromosome, uint32_t* position, std::string* first_allele,
                               std::string* second_allele) {
    const uint32_t layout = layout_of(context.flags);
    // Refused here before anything is read, so the stream does not move. The overload above has no
    // such test.
    if (layout == e_Layout0) {
        BGENIO_THROW(unsupported, "layout 0 cannot be read; layouts 1 and 2 can");
    }
    if (layout > e_Layout2) {
        return true;
    }
    // Any allele count is accepted; alleles past the second are read and dropped.
    const AlleleCountSetter check_for_two_alleles = [](std::size_t) {};
    // An output string is written only if the variant has that allele.
    const AlleleSetter two_allele_setter = [first_allele, second_allele](std::size_t i, const std::string& allele) {
        if (i == 0) {
            *first_allele = allele;
        } else if (i == 1) {
            *second_allele = allele;
        }
    };
    // The return value keeps its meaning: false at the clean end of the list.
    return read_snp_identifying_data(stream, context, SNPID, RSID, chromosome, position, check_for_two_alleles,
                                     two_allele_setter);
}

// Leaves the stream at the first byte of the block's data. `consumed` receives the size of the
// length field, if there is one, so that callers can report the full distance moved.
uint64_t read_genotype_block_size(std::istream& stream, const Context& context, uint64_t* consumed) {
    if (!block_has_length_field(context)) {
        *consumed = 0;
        // Widened before multiplying: a billion samples need 6000000000 bytes, more than 32 bits
        // hold.
        return e_Layout1BytesPerSample * uint64_t(context.number_of_samples);
    }
    uint32_t stored = 0;
    read_little_endian_integer(stream, &stored);
    *consumed = 4;
    return stored;
}

// Shared by the reading and the skipping path, so both report a truncated block in the same words.
void throw_block_cut_short(uint64_t size) {
    BGENIO_THROW(malformed,
                 "genotype data block of " + std::to_string(size) + " bytes is cut short: unexpected end of file");
}

// Stores the block as it is in the file, without decoding it. The result counts the length field
// too: a stored size of 1000 returns 1004.
uint64_t read_genotype_data_block(std::istream& stream, const Context& context, ByteBuffer* buffer) {
    uint64_t consumed = 0;
    const uint64_t size = read_genotype_block_size(stream, context, &consumed);
    if (!impl::read_exactly(stream, size, buffer)) throw_block_cut_short(size);
    return consumed + size;
}

// Moves past a block without storing it and returns the same count as reading it would.
uint64_t ignore_genotype_data_block(std::istream& stream, const Context& context) {
    uint64_t consumed = 0;
    const uint64_t size = read_genotype_block_size(stream, context, &consumed);
    stream.ignore(static_cast<std::streamsize>(size));
    // Running out of data makes ignore stop early without throwing by default, so the count of
    // bytes skipped is what reveals it.
    if (static_cast<uint64_t>(stream.gcount()) != size) throw_block_cut_short(size);
    return consumed + size;
}

namespace v11 {

// Gives the number a stored integer is divided by to get a probability: in layout 1, 16384 / 32768
// = 0.5. Any other layout yields -1, which is not a usable divisor, so callers must test for it.
double get_probability_conversion_factor(uint32_t flags) {
    switch (layout_of(flags)) {
        case e_Layout0:
            return 10000.0;  // the first version stored probabilities times 10000
        case e_Layout1:
            return 32768.0;  // layout 1 stores them times 2^15
        default:
            return -1.0;
    }
}

}  // namespace v11
}  // namespace bgenio
