// Variant records of the BGEN format's first version (layout field 0), read
// only by the two-allele form of read_snp_identifying_data.
#ifndef BGENIO_BGEN_V10_HPP
#define BGENIO_BGEN_V10_HPP

#include <cstdint>
#include <istream>
#include <string>

#include "bgenio/context.hpp"

namespace bgenio {
namespace v10 {

// Text of a first-version chromosome code: 1-22 as "01".."22", 23 "0X",
// 24 "0Y", 253 "XY", 254 "MT", anything else "NA".
std::string chromosome_code_to_string(uint8_t code);

// Reads one first-version record. Returns false when its first field (the
// sample count) cannot be read; BGenError when the sample count differs from
// the header's, an identifier is longer than the record's maximum length, or
// the record is cut short later.
[[nodiscard]] bool read_snp_identifying_data(std::istream& stream, const Context& context,
                                             std::string* SNPID, std::string* RSID,
                                             std::string* chromosome, uint32_t* position,
                                             std::string* first_allele, std::string* second_allele);

}  // namespace v10
}  // namespace bgenio

#endif
