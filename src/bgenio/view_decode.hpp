// The View's decoding of a genotype data block, for one setter type. Each
// setter type the View decodes into gets a source file of its own that
// instantiates this (view_decode.cpp for DosageSetter, view_decode_sink.cpp
// for DosageSink): in one file together, the compiler's budget for the growth
// of a file runs out and the sink's per-probability calls are no longer all
// inlined into the decoding loops, which costs a fifth of the time.
#ifndef BGENIO_VIEW_DECODE_HPP
#define BGENIO_VIEW_DECODE_HPP

#include "bgenio/bgen.hpp"
#include "bgenio/view.hpp"

namespace bgenio {

template <typename Setter>
void View::decode_with(Setter& setter) {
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

#endif
