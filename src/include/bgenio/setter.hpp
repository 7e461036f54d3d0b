// The setter protocol: how the BGEN decoders hand one variant's genotype
// probabilities, or its dosages in one block, to the caller.
//
// The per-probability calls (all counts and indices u32, values double),
// which both layouts follow:
//   set_min_max_ploidy(min_ploidy, max_ploidy, min_entries, max_entries)
//       once per variant, before any sample;
//   set_entry_count(entry_count)       once per sample, in file order (may be 0);
//   set_probability(entry_index, value) once per entry of a present sample,
//       entry_index running 0 .. entry_count-1;
//   set_missing_entry(entry_index)     in place of set_probability for every
//       entry of a missing sample.
// No call follows the last sample. An exception from the setter ends the
// decoding and propagates unchanged.
//
// A setter may also offer a block interface (detected by has_dosage_block):
//   double* begin_dosage_block(n)   after set_min_max_ploidy(2, 2, 3, 3): where
//       to write n dosages, one per sample in file order, or nullptr to be fed
//       per probability instead;
//   end_dosage_block(n)             once they are written;
// and, optionally, its gathering form, tried first (detected by
// has_dosage_rows, used only beside the block interface):
//   const int32_t* begin_dosage_rows(n, double** out, uint32_t* rows): for
//       each of *rows rows the sample (below n) whose dosage goes to
//       (*out)[row], or nullptr to use the block instead;
//   end_dosage_rows(n)              once the rows are written;
// and, optionally, its keeping form, tried before both (detected by
// has_dosage_keep, used only beside the block interface):
//   bool keep_dosage_block(values, n, bits) true when the setter takes the n
//       samples' 2n stored values of `bits` (8 or 16) bits at `values` as
//       they lie, to decode them later itself;
//   end_kept_block(sum, count)      once the decoder has checked every
//       sample's pair: the bgenio::sum_dosages of the dosages they give, in
//       sample order.
// The layout-2 decoder of diploid two-allele data then writes unphased blocks
// of 8 or 16 bits whose samples are all present in one pass, each dosage
// exactly bgenio::unphased_dosage (bgenio/dosage.hpp) of the probabilities it
// would otherwise have reported, and makes no set_entry_count or
// set_probability call. Setters without it are fed per probability as above.
//
// A View takes any setter that follows the protocol (View::
// decode_genotype_data_block wraps it in SetterAdapter); the decoders behind
// it, which the library compiles once, see it as a DosageSetter, one virtual
// call per probability. The library's own dosage sink (bgenio/dosage_sink.hpp)
// is decoded into directly.
#ifndef BGENIO_SETTER_HPP
#define BGENIO_SETTER_HPP

#include <cstdint>
#include <type_traits>
#include <utility>

namespace bgenio {

// The protocol as an interface; every call as described above. The block
// calls of a setter without the block interface return nullptr and do nothing.
class DosageSetter {
public:
    virtual ~DosageSetter() = default;
    virtual void set_min_max_ploidy(uint32_t min_ploidy, uint32_t max_ploidy, uint32_t min_entries,
                                    uint32_t max_entries) = 0;
    virtual void set_entry_count(uint32_t entry_count) = 0;
    virtual void set_probability(uint32_t entry_index, double value) = 0;
    virtual void set_missing_entry(uint32_t entry_index) = 0;
    virtual double* begin_dosage_block(uint32_t n) = 0;
    virtual void end_dosage_block(uint32_t n) = 0;
    virtual const int32_t* begin_dosage_rows(uint32_t n, double** out, uint32_t* rows) = 0;
    virtual void end_dosage_rows(uint32_t n) = 0;
};

// Whether the setter offers the block interface of the fast path:
// `double* begin_dosage_block(uint32_t n)` and `void end_dosage_block(uint32_t n)`.
template <typename Setter, typename = void>
struct has_dosage_block : std::false_type {};
template <typename Setter>
struct has_dosage_block<
    Setter, std::void_t<decltype(std::declval<double*&>() = std::declval<Setter&>().begin_dosage_block(uint32_t(0))),
                        decltype(std::declval<Setter&>().end_dosage_block(uint32_t(0)))>> : std::true_type {};

// Whether the setter offers the keeping form of the block interface: `bool
// keep_dosage_block(const uint8_t* values, uint32_t n, int bits)` and `void
// end_kept_block(double sum, int count)`.
template <typename Setter, typename = void>
struct has_dosage_keep : std::false_type {};
template <typename Setter>
struct has_dosage_keep<Setter, std::void_t<decltype(std::declval<bool&>() = std::declval<Setter&>().keep_dosage_block(
                                                        std::declval<const uint8_t*>(), uint32_t(0), 0)),
                                           decltype(std::declval<Setter&>().end_kept_block(0.0, 0))>> : std::true_type {
};

// Whether the setter offers the gathering form of the block interface:
// `const int32_t* begin_dosage_rows(uint32_t n, double** out, uint32_t* rows)`
// and `void end_dosage_rows(uint32_t n)`.
template <typename Setter, typename = void>
struct has_dosage_rows : std::false_type {};
template <typename Setter>
struct has_dosage_rows<Setter,
                       std::void_t<decltype(std::declval<const int32_t*&>() = std::declval<Setter&>().begin_dosage_rows(
                                                uint32_t(0), std::declval<double**>(), std::declval<uint32_t*>())),
                                   decltype(std::declval<Setter&>().end_dosage_rows(uint32_t(0)))>> : std::true_type {};

// A DosageSetter that forwards every call to `setter`, and offers the block
// interface, and its gathering form, exactly when `setter` does.
template <typename Setter>
class SetterAdapter final : public DosageSetter {
public:
    explicit SetterAdapter(Setter& setter) : m_setter(setter) {}

    void set_min_max_ploidy(uint32_t min_ploidy, uint32_t max_ploidy, uint32_t min_entries,
                            uint32_t max_entries) override {
        m_setter.set_min_max_ploidy(min_ploidy, max_ploidy, min_entries, max_entries);
    }
    void set_entry_count(uint32_t entry_count) override { m_setter.set_entry_count(entry_count); }
    void set_probability(uint32_t entry_index, double value) override { m_setter.set_probability(entry_index, value); }
    void set_missing_entry(uint32_t entry_index) override { m_setter.set_missing_entry(entry_index); }

    double* begin_dosage_block(uint32_t n) override {
        if constexpr (block) {
            return m_setter.begin_dosage_block(n);
        } else {
            (void)n;
            return nullptr;
        }
    }
    void end_dosage_block(uint32_t n) override {
        if constexpr (block) {
            m_setter.end_dosage_block(n);
        } else {
            (void)n;
        }
    }
    const int32_t* begin_dosage_rows(uint32_t n, double** out, uint32_t* rows) override {
        if constexpr (block && has_dosage_rows<Setter>::value) {
            return m_setter.begin_dosage_rows(n, out, rows);
        } else {
            (void)n;
            (void)out;
            (void)rows;
            return nullptr;
        }
    }
    void end_dosage_rows(uint32_t n) override {
        if constexpr (block && has_dosage_rows<Setter>::value) {
            m_setter.end_dosage_rows(n);
        } else {
            (void)n;
        }
    }

private:
    static constexpr bool block = has_dosage_block<Setter>::value;
    Setter& m_setter;
};

}  // namespace bgenio

#endif
