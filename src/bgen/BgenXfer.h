// The dosage setter: the BGEN decoders report each sample's genotype
// probabilities here, and it writes the sample's expected dosage of the
// variant's first allele (2 p(AA) + p(AB)) into the host's buffer.
#ifndef TARVEX_BGEN_XFER_H
#define TARVEX_BGEN_XFER_H

#include <cstdint>
#include <vector>

struct BgenXfer {
  double* output;              // the data column's buffer in buffer set 0
  std::vector<double>& probs;  // the current sample's probabilities (storage kept by the provider)
  int capacity;                // samples the buffer holds; never written past
  int cursor = 0;              // index in output of the next sample's value
  double dosageSum = 0;        // sum of the variant's non-missing dosages
  int dosageCount = 0;         // number of the variant's non-missing dosages

  BgenXfer(double* out, std::vector<double>& probabilities, int samples)
      : output(out), probs(probabilities), capacity(samples) {
    probs.clear();
  }

  // Only unphased diploid data of two alleles (three entries per sample).
  void set_min_max_ploidy(uint32_t min_ploidy, uint32_t max_ploidy, uint32_t min_entries,
                          uint32_t max_entries);
  void set_entry_count(uint32_t entry_count) {
    if (entry_count != probs.size()) probs.resize(entry_count);
  }
  // Entry 2 completes the sample: all three zero means missing (NA). Called
  // once per probability, so it is inline and does the least per call.
  void set_probability(uint32_t entry, double value) {
    if (entry >= probs.size()) badEntry(entry);
    probs[entry] = value;
    if (entry != 2) return;
    // A damaged file could report more samples than its header: never write
    // past the host's buffer.
    if (cursor >= capacity) tooManySamples();
    double dosage;
    if (probs[0] == 0 && probs[1] == 0 && probs[2] == 0) {
      dosage = missingValue;
    } else {
      dosage = 2 * probs[0] + probs[1];
      dosageSum += dosage;
      ++dosageCount;
    }
    output[cursor++] = dosage;
  }
  // Missing samples of layout 2 are refused.
  [[noreturn]] void set_missing_entry(uint32_t entry);

 private:
  static const double missingValue;  // R's NA_real
  [[noreturn]] void badEntry(uint32_t entry) const;
  [[noreturn]] void tooManySamples() const;
};

#endif
