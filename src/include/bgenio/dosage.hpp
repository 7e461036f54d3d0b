// The expected dosage of a variant's first allele, as the BGEN decoders'
// block interface writes it and as a setter fed probability by probability
// computes it: one definition, so that both give the same bits.
#ifndef BGENIO_DOSAGE_HPP
#define BGENIO_DOSAGE_HPP

#include <cstddef>
#include <cstdint>

namespace bgenio {

// x limited to [0, 2]. Stored probabilities may sum a little past 1 (layout 1
// allows a rounding slack, and the last bit of a quotient may round up), so
// no dosage leaves the range. Each comparison is a plain select (maxsd and
// minsd), free of branches, and -0 becomes +0, so that the result does not
// depend on how the compiler orders the operands.
constexpr double clamp_dosage(double x) {
    x = x > 0.0 ? x : 0.0;
    return x < 2.0 ? x : 2.0;
}

// An unphased diploid sample: 2 p(AA) + p(AB), clamped.
constexpr double unphased_dosage(double p_aa, double p_ab) { return clamp_dosage(2.0 * p_aa + p_ab); }

// A phased diploid sample: the first allele's probability on each haplotype,
// summed and clamped; the same value as the unphased equivalent's dosage.
constexpr double phased_dosage(double first_haplotype, double second_haplotype) {
    return clamp_dosage(first_haplotype + second_haplotype);
}

// The sum and the count of the values of [values, values + n) that are not
// NaN, in a fixed order that does not depend on the processor: value i goes to
// partial sum i mod 8 (i below n rounded down to a multiple of 8), the partial
// sums combine as ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)), and the
// last n mod 8 values follow one by one. Eight running sums, not one, so that
// the additions do not wait for each other.
void sum_dosages(const double* values, std::size_t n, double* sum, int* count);

// sum_dosages over values that arrive in parts, in order: every part but the
// last a multiple of 8 values long. finish() then gives the sum and the count
// that sum_dosages gives for all of them at once, bit for bit, so that a
// block decoded a part at a time into a small buffer sums as if decoded whole.
class DosageSum {
public:
    DosageSum() = default;
    // Continues the sums of a loop that decodes and sums in one pass:
    // partial[k] is the sum of values k, k + 8, ... of its first `counted`
    // values (a multiple of 8), all of them present.
    DosageSum(const double* partial, int64_t counted);
    void add(const double* values, std::size_t n);
    void finish(double* sum, int* count) const;

private:
    double m_partial[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int64_t m_counted = 0;
    double m_tail[7] = {0, 0, 0, 0, 0, 0, 0};  // the last part's n mod 8 values
    int m_tail_count = 0;
};

}  // namespace bgenio

#endif
