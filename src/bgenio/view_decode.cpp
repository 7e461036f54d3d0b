// The View's decoding of a genotype data block, compiled once for the setter
// interface: the decoders are the library's own, and a caller's setter
// reaches them through DosageSetter.
#include "bgenio/bgen.hpp"
#include "bgenio/view.hpp"

namespace bgenio {

void View::decode_into(DosageSetter& setter) {
    try {
        read_block();
        uncompress_block();
        const uint8_t* begin = m_data_begin;
        const uint8_t* end = m_data_end;
        if (layout_of(m_context.flags) == e_Layout2) {
            const v12::GenotypeDataBlock block(m_context, begin, end);
            v12::parse_probability_data(block, setter);
        } else {
            v11::parse_probability_data(begin, static_cast<std::size_t>(end - begin), m_context, setter);
        }
    } catch (const BGenError& error) {
        raise_for_file(error);
    }
    m_state = awaiting_variant;
    ++m_variant_index;
}

}  // namespace bgenio
