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
  void set_entry_count(uint32_t entry_count) { probs.resize(entry_count); }
  // Entry 2 completes the sample: all three zero means missing (NA).
  void set_probability(uint32_t entry, double value);
  // Missing samples of layout 2 are refused.
  [[noreturn]] void set_missing_entry(uint32_t entry);
};

#endif
