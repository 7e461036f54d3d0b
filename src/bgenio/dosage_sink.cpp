#include "bgenio/dosage_sink.hpp"

#include <stdexcept>

#include "util/format.h"
#include "util/stream_copy.h"

namespace bgenio {

void DosageSink::set_min_max_ploidy(uint32_t min_ploidy, uint32_t max_ploidy, uint32_t min_entries,
                                    uint32_t max_entries) {
    m_cursor = 0;
    m_entry_count = 0;  // no sample is accepted until the variant is
    m_kept = KeptDosages();
    if (min_ploidy != 2) throw std::runtime_error(string_snprintf("ploidy %u", min_ploidy));
    if (max_ploidy != 2) throw std::runtime_error(string_snprintf("ploidy %u", max_ploidy));
    // Diploid with two alleles: 3 genotypes unphased, 2 x 2 allele entries phased.
    const bool known = min_entries == max_entries && (min_entries == 3 || min_entries == 4);
    if (!known) {
        throw std::runtime_error(string_snprintf("%u genotype entries per sample",
                                                 (min_entries == 3 || min_entries == 4) ? max_entries : min_entries));
    }
    m_entry_count = min_entries;
    m_phased = min_entries == 4;
}

void DosageSink::end_dosage_block(uint32_t n) {
    if (m_route && m_gather && n == static_cast<uint32_t>(m_capacity)) {
        // Every file sample is in the scratch: each row reads its own, with no
        // test per sample (which samples are selected follows no pattern).
        for (int row = 0; row < m_row_count; ++row) m_output[row] = m_scratch[m_gather[row]];
    } else if (m_route) {
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t row = m_route[i];
            if (row >= 0 && row < m_row_count) m_output[row] = m_scratch[i];
        }
    }
    m_cursor = static_cast<int>(n);
}

void DosageSink::end_kept_block(double sum, int count) {
    const std::size_t bytes = std::size_t(m_pending.samples) * static_cast<std::size_t>(m_pending.bits / 4);
    m_store->resize(bytes);
    util::StreamCopy(m_store->data(), m_pending.values, bytes, 0);
    m_kept = m_pending;
    m_kept.values = m_store->data();
    m_kept_sum = sum;
    m_kept_count = count;
    m_cursor = static_cast<int>(m_kept.samples);
}

void DosageSink::sum_dosages(double* sum, int* count) const {
    if (kept()) {
        *sum = m_kept_sum;
        *count = m_kept_count;
        return;
    }
    // With a routing every row has its sample; without, the first m_cursor rows do.
    const int written = m_route ? m_row_count : m_cursor;
    bgenio::sum_dosages(m_output, static_cast<std::size_t>(written < 0 ? 0 : written), sum, count);
}

void DosageSink::bad_entry(uint32_t entry) const {
    throw std::runtime_error(string_snprintf("set_probability %u, not implemented", entry));
}

void DosageSink::bad_entry_count(uint32_t count) const {
    throw std::runtime_error(string_snprintf("set_entry_count %u, not implemented", count));
}

void DosageSink::too_many_samples() const {
    throw std::runtime_error(string_snprintf("set_probability: more samples than the %d expected", m_capacity));
}

}  // namespace bgenio
