// The dosage setter: the BGEN decoders report each sample's genotype
// probabilities here, and it writes the sample's expected dosage of the
// variant's first allele (2 p(AA) + p(AB)) straight into the host's buffer.
#ifndef TARVEX_BGEN_XFER_H
#define TARVEX_BGEN_XFER_H

#include <cstdint>
#include <cstring>

class BgenXfer {
 public:
  // `out` holds room for `samples` values; R's NA_real marks a missing sample.
  BgenXfer(double* out, int samples, double missing)
      : output(out), capacity(samples), missingBits(bitsOf(missing)) {}

  // Only unphased diploid data of two alleles (three entries per sample).
  void set_min_max_ploidy(uint32_t min_ploidy, uint32_t max_ploidy, uint32_t min_entries,
                          uint32_t max_entries);
  void set_entry_count(uint32_t entry_count) {
    if (entry_count > 3) badEntryCount(entry_count);
    entryCount = entry_count;
  }
  // Entry 2 completes the sample: all three zero means missing (NA). Called
  // once per probability, so it is inline and does the least per call.
  void set_probability(uint32_t entry, double value) {
    if (entry >= entryCount) badEntry(entry);
    probs[entry] = value;
    if (entry != 2) return;
    // A damaged file could report more samples than its header: never write
    // past the host's buffer.
    if (cursor >= capacity) tooManySamples();
    // All three zero (either sign) marks a missing sample. Chosen by a bit
    // mask, not a branch: which samples are homozygous is random, and a
    // mispredicted branch per sample would cost more than the decoding.
    const uint64_t any = (bitsOf(probs[0]) | bitsOf(probs[1]) | bitsOf(probs[2])) << 1;
    const uint64_t missing = 0 - static_cast<uint64_t>(any == 0);
    const uint64_t result = (missingBits & missing) | (bitsOf(2 * probs[0] + probs[1]) & ~missing);
    memcpy(&output[cursor++], &result, sizeof result);
  }
  // Missing samples of layout 2 are refused.
  [[noreturn]] void set_missing_entry(uint32_t entry);

  // The variant's non-missing dosages: their sum and count, in sample order.
  // Summed once the block is decoded, so that the decoding loop keeps no
  // running state in memory that the output writes could alias.
  void sumDosages(double* sum, int* count) const;

 private:
  static uint64_t bitsOf(double x) {
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
  }
  [[noreturn]] void badEntry(uint32_t entry) const;
  [[noreturn]] void badEntryCount(uint32_t count) const;
  [[noreturn]] void tooManySamples() const;

  double* output;          // the data column's buffer in buffer set 0
  int capacity;            // samples the buffer holds
  uint64_t missingBits;    // R's NA_real, as bits
  int cursor = 0;          // index in output of the next sample's value
  uint32_t entryCount = 0; // entries of the current sample
  double probs[3] = {0, 0, 0};  // the current sample's probabilities
};

#endif
