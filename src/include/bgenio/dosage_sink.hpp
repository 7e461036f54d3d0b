// The dosage sink: a setter (the protocol of bgenio/setter.hpp) that writes
// each sample's expected dosage of the variant's first allele into a buffer
// of doubles, at the sample's row. A View decodes into it directly, the
// decoders compiled for this class, with no virtual call per probability:
// real imputed files have missing samples, and those variants, like layout 1,
// phased data and widths other than 8 and 16 bits, are fed per probability.
//
// What it accepts: diploid data of two alleles, unphased (three entries per
// sample: p(AA), p(AB), p(BB)) or phased (four: per haplotype the
// probabilities of the first and of the second allele).
//   unphased dosage  2 p(AA) + p(AB)
//   phased dosage    p(first allele, haplotype 1) + p(first allele, haplotype 2)
// both clamped to [0, 2] by bgenio::clamp_dosage, so that a rounding slack in
// the stored values never gives a value outside it. A sample gets the missing
// value when any of its entries is reported missing (layout 2), and an
// unphased sample when its three probabilities are all zero (how layout 1
// stores a missing sample).
//
// Sample routing: with no routing, file sample i goes to row i and the file
// must hold exactly `rows` samples. With a routing, file sample i goes to row
// routing[i], or nowhere when that is -1. Nothing is allocated per variant, and
// no write ever lands outside the output buffer, whatever the file says.
//
// Keeping: a sink given a store (keep_in) and no routing keeps, instead of
// decoding, a block that the one-pass decoders would decode whole (unphased,
// every sample present, 8 or 16 bits, exactly the rows' samples): the
// decoder checks every sample's pair and sums the dosages, the sink copies
// the stored values into the store, and kept() then tells where they lie,
// for bgenio::decode_kept_dosages to decode in parts later, on any thread,
// into the output or elsewhere. The output is then not written.
#ifndef BGENIO_DOSAGE_SINK_HPP
#define BGENIO_DOSAGE_SINK_HPP

#include <cstdint>
#include <cstring>

#include "bgenio/context.hpp"
#include "bgenio/dosage.hpp"
#include "bgenio/kept_dosages.hpp"

namespace bgenio {

class DosageSink final {
public:
    // `out` holds `rows` doubles; `missing` is the value a missing sample
    // gets (R's NA_real for the provider), written bit for bit. `routing`,
    // when not null, holds `fileSamples` entries, each -1 or a row below
    // `rows`, every row the target of exactly one file sample; `scratch`,
    // when not null, holds `fileSamples` doubles and lets a routed variant use
    // the decoders' block interface. `sampleOfRow`, when not null, is the
    // inverse of the routing: for each of the `rows` rows the file sample it
    // holds; it lets a routed block be gathered row by row instead of
    // scattered with a test per sample. All of these belong to the caller and
    // outlive the sink, which is made afresh for each variant.
    DosageSink(double* out, int rows, double missing, const int32_t* routing = nullptr, int fileSamples = 0,
               double* scratch = nullptr, const int32_t* sampleOfRow = nullptr)
        : m_output(out),
          m_row_count(rows),
          m_capacity(routing ? fileSamples : rows),
          m_route(routing),
          m_gather(sampleOfRow),
          m_scratch(scratch),
          m_missing_bits(bits_of(missing)) {}

    // Starts a variant. Accepts ploidy 2..2 with 3 entries (unphased) or 4
    // (phased) per sample; anything else throws std::runtime_error whose text
    // says what the variant holds: "ploidy N" (the minimum when it is not 2,
    // else the maximum), or "N genotype entries per sample" (diploid, but not
    // two alleles).
    void set_min_max_ploidy(uint32_t min_ploidy, uint32_t max_ploidy, uint32_t min_entries, uint32_t max_entries);

    // Starts the next file sample. Throws std::runtime_error ("set_entry_count
    // %u, not implemented") unless the count is the variant's 3 or 4.
    void set_entry_count(uint32_t entry_count) {
        if (entry_count != m_entry_count) bad_entry_count(entry_count);
        m_sample_missing = 0;
    }

    // Entry `entry` of the current sample; the last entry completes it. An
    // entry index beyond the count throws std::runtime_error ("set_probability
    // %u, not implemented"), and so does a sample beyond the file's expected
    // count ("set_probability: more samples than the %d expected"). Called once
    // per probability, so it is inline and does the least per call.
    void set_probability(uint32_t entry, double value) {
        if (entry >= m_entry_count) bad_entry(entry);
        m_probs[entry] = value;
        if (entry + 1 == m_entry_count) complete_sample();
    }

    // Entry `entry` of the current sample has no value: the sample gets the
    // missing value and counts in no sum. Errors as for set_probability.
    void set_missing_entry(uint32_t entry) {
        if (entry >= m_entry_count) bad_entry(entry);
        m_sample_missing = ~uint64_t(0);
        if (entry + 1 == m_entry_count) complete_sample();
    }

    // The block interface of the layout-2 fast path, for a variant already
    // started by set_min_max_ploidy. begin_dosage_block(n) returns where the
    // decoder writes the n samples' dosages, one per file sample in file order,
    // each exactly bgenio::unphased_dosage of the probabilities that
    // set_probability would have received; or nullptr when the samples must be
    // fed per probability instead (more samples than expected, or a routing
    // without scratch). end_dosage_block(n) then places the n dosages at their
    // rows, as n completed samples would have been placed.
    double* begin_dosage_block(uint32_t n) {
        if (n > static_cast<uint32_t>(m_capacity < 0 ? 0 : m_capacity)) return nullptr;
        return m_route ? m_scratch : m_output;
    }
    void end_dosage_block(uint32_t n);

    // The gathering form of the block interface, tried before the block: when
    // the routing's inverse is known and the block holds every file sample,
    // returns it (for each of the rows, its file sample, below n), with *out
    // the output buffer and *rows its row count, so that the decoder writes
    // each row from its sample's stored values directly; else nullptr.
    // end_dosage_rows(n) then completes the variant as n samples would.
    const int32_t* begin_dosage_rows(uint32_t n, double** out, uint32_t* rows) {
        if (!m_route || !m_gather || m_capacity < 0 || n != static_cast<uint32_t>(m_capacity)) return nullptr;
        *out = m_output;
        *rows = static_cast<uint32_t>(m_row_count < 0 ? 0 : m_row_count);
        return m_gather;
    }
    void end_dosage_rows(uint32_t n) { m_cursor = static_cast<int>(n); }

    // Keeps blocks in `store` (see above), a buffer of the caller's that
    // outlives the kept block. Reserving 4 bytes per sample in it before the
    // first variant keeps the copies from allocating.
    void keep_in(ByteBuffer* store) { m_store = store; }
    // The keeping form of the block interface (bgenio/setter.hpp): true when
    // there is a store and the block holds exactly the rows' samples.
    bool keep_dosage_block(const uint8_t* values, uint32_t n, int bits) {
        if (!m_store || m_route || n != static_cast<uint32_t>(m_capacity < 0 ? 0 : m_capacity)) return false;
        m_pending.values = values;
        m_pending.samples = n;
        m_pending.bits = bits;
        return true;
    }
    // Copies the offered values into the store, with non-temporal stores:
    // other cores read them next, and the decoder's buffer, which they would
    // otherwise read, is written again by the next variant, which would first
    // have to take every line back from their caches.
    void end_kept_block(double sum, int count);
    // The kept block of the variant decoded, or null when it was decoded
    // into the output instead.
    const KeptDosages* kept() const { return m_kept.values ? &m_kept : nullptr; }

    // The variant's non-missing dosages: their sum and count, by
    // bgenio::sum_dosages over the rows in row order (a fixed order, the same
    // whichever decoder wrote them), once the block is decoded, so that the
    // decoding loop keeps no running state in memory that the output writes
    // could alias. Rows not written by this variant count in neither; with a
    // routing, every row has its sample once the variant is decoded whole.
    // A kept block's are the sums the decoder took of it.
    void sum_dosages(double* sum, int* count) const;

private:
    static uint64_t bits_of(double x) {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        return bits;
    }

    // Writes the current sample's value to its row and moves to the next sample.
    void complete_sample() {
        if (m_cursor >= m_capacity) too_many_samples();
        uint64_t missing = m_sample_missing;
        double dosage;
        if (m_phased) {
            dosage = phased_dosage(m_probs[0], m_probs[2]);
        } else {
            // All three zero (either sign) marks a missing layout-1 sample.
            const uint64_t any = (bits_of(m_probs[0]) | bits_of(m_probs[1]) | bits_of(m_probs[2])) << 1;
            missing |= 0 - static_cast<uint64_t>(any == 0);
            dosage = unphased_dosage(m_probs[0], m_probs[1]);
        }
        // Chosen by a bit mask, not a branch: which samples are missing follows
        // the data, and a mispredicted branch per sample would cost more than the
        // decoding.
        const uint64_t result = (m_missing_bits & missing) | (bits_of(dosage) & ~missing);
        const int at = m_cursor++;
        if (!m_route) {
            std::memcpy(&m_output[at], &result, sizeof result);
        } else {
            const int32_t row = m_route[at];
            if (row >= 0 && row < m_row_count) std::memcpy(&m_output[row], &result, sizeof result);
        }
    }

    [[noreturn]] void bad_entry(uint32_t entry) const;
    [[noreturn]] void bad_entry_count(uint32_t count) const;
    [[noreturn]] void too_many_samples() const;

    double* m_output;                  // the buffer, m_row_count doubles
    int m_row_count;                   // rows of the buffer
    int m_capacity;                    // file samples expected: rows, or the routing's length
    const int32_t* m_route;            // file sample -> row or -1; null: the identity
    const int32_t* m_gather;           // row -> file sample, the routing's inverse, or null
    double* m_scratch;                 // m_capacity doubles for a routed block, or null
    uint64_t m_missing_bits;           // the missing value, as bits
    int m_cursor = 0;                  // file index of the next sample
    uint32_t m_entry_count = 0;        // entries per sample of the current variant: 3 or 4
    bool m_phased = false;             // four entries per sample
    uint64_t m_sample_missing = 0;     // all ones once an entry of the current sample is missing
    double m_probs[4] = {0, 0, 0, 0};  // the current sample's probabilities
    ByteBuffer* m_store = nullptr;     // where blocks are kept, or null
    KeptDosages m_pending;             // a block offered for keeping, not yet checked
    KeptDosages m_kept;                // the variant's kept block, once checked
    double m_kept_sum = 0;             // its dosages' sum and count
    int m_kept_count = 0;
};

}  // namespace bgenio

#endif
