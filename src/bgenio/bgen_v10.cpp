// First-version variant records (layout field 0).
#include "bgenio/bgen.hpp"

namespace bgenio {
namespace v10 {

namespace {

// Reads a u8-length identifier padded to `max_length` bytes.
void read_padded_identifier(std::istream& stream, uint8_t max_length, std::string* text) {
    uint8_t length = 0;
    read_length_followed_by_data(stream, &length, text);
    // The text is already replaced when this check fails. Passing it keeps the subtraction below
    // from going negative.
    if (length > max_length) {
        BGENIO_THROW("first-version identifier of " + std::to_string(length) +
                     " bytes is longer than the record's maximum of " + std::to_string(max_length));
    }
    // With a maximum of 10 and a length of 4, 6 bytes are skipped, so the field takes 1 +
    // max_length bytes whatever the text's length.
    const std::streamsize padding = max_length - length;
    stream.ignore(padding);
    // ignore() stops quietly at the end of the data; only the count shows that padding was cut
    // short.
    if (stream.gcount() != padding) {
        BGENIO_THROW("unexpected end of file inside a first-version variant record");
    }
}

}  // namespace

// Gives two characters for every code: 7 becomes "07", 22 stays "22", and codes without a name,
// such as 0 or 25, become "NA".
std::string chromosome_code_to_string(uint8_t code) {
    if (code >= 1 && code <= 22) {
        const char text[3] = {static_cast<char>('0' + code / 10), static_cast<char>('0' + code % 10), 0};
        return text;
    }
    switch (code) {
        case 23: return "0X";
        case 24: return "0Y";
        case 253: return "XY";
        case 254: return "MT";
        default: return "NA";
    }
}

bool read_snp_identifying_data(std::istream& stream, const Context& context, std::string* SNPID,
                               std::string* RSID, std::string* chromosome, uint32_t* position,
                               std::string* first_allele, std::string* second_allele) {
    // Only a stream with no byte left ends the data normally; with 1 to 3 bytes left, the integer
    // read below raises instead. The outputs are untouched on false.
    if (stream.peek() == std::char_traits<char>::eof()) {
        return false;
    }
    uint32_t samples = 0;
    read_little_endian_integer(stream, &samples);
    if (samples != context.number_of_samples) {
        BGENIO_THROW("variant record is for " + std::to_string(samples) +
                     " samples but the header says " + std::to_string(context.number_of_samples));
    }
    // One max_length governs both identifiers; length is scratch, overwritten by each allele.
    uint8_t max_length = 0, code = 0, length = 0;
    read_little_endian_integer(stream, &max_length);
    read_padded_identifier(stream, max_length, SNPID);
    read_padded_identifier(stream, max_length, RSID);
    read_little_endian_integer(stream, &code);
    *chromosome = chromosome_code_to_string(code);
    read_little_endian_integer(stream, position);
    read_length_followed_by_data(stream, &length, first_allele);
    read_length_followed_by_data(stream, &length, second_allele);
    return true;
}

}  // namespace v10
}  // namespace bgenio
