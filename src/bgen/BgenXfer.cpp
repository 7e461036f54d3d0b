#include <Rcpp.h>

#include "bgen/BgenXfer.h"

#include <stdexcept>

#include "frame/format.h"

void BgenXfer::set_min_max_ploidy(uint32_t min_ploidy, uint32_t max_ploidy, uint32_t min_entries,
                                  uint32_t max_entries) {
  cursor = 0;
  if (!(min_ploidy == 2 && max_ploidy == 2 && min_entries == 3 && max_entries == 3)) {
    qzThrow("set_min_max_ploidy %u %u %u %u, not implemented", min_ploidy, max_ploidy, min_entries,
            max_entries);
  }
}

void BgenXfer::set_probability(uint32_t entry, double value) {
  if (entry >= probs.size()) qzThrow("set_probability %u, not implemented", entry);
  probs[entry] = value;
  if (entry != 2) return;
  // A damaged file could report more samples than its header: never write
  // past the host's buffer.
  if (cursor >= capacity) qzThrow("set_probability: more samples than the %d expected", capacity);
  double dosage;
  if (probs[0] == 0 && probs[1] == 0 && probs[2] == 0) {
    dosage = R_NaReal;
  } else {
    dosage = 2 * probs[0] + probs[1];
    dosageSum += dosage;
    ++dosageCount;
  }
  output[cursor++] = dosage;
}

void BgenXfer::set_missing_entry(uint32_t entry) {
  (void)entry;
  throw std::runtime_error("not implemented");
}
