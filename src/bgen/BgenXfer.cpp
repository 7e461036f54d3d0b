/*
 * Holds the parts of the dosage setter that run outside its per-probability path: the ploidy
 * check, which also rewinds the write position, the closing sum, and the refusals, which all
 * throw. The sum covers only samples completed since the last rewind.
 */
#include "bgen/BgenXfer.h"

#include <cmath>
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

void BgenXfer::set_missing_entry(uint32_t entry) {
  (void)entry;
  throw std::runtime_error("not implemented");
}

void BgenXfer::sumDosages(double* sum, int* count) const {
  double s = 0;
  int n = 0;
  // Stops at cursor, not capacity, since later elements were not written by this object. Dosages
  // 0, 1, NA, 2 give sum 3 and count 3.
  for (int i = 0; i < cursor; ++i) {
    if (!std::isnan(output[i])) {  // only a missing sample is NA; dosages are finite
      s += output[i];
      ++n;
    }
  }
  *sum = s;
  *count = n;
}

void BgenXfer::badEntry(uint32_t entry) const { qzThrow("set_probability %u, not implemented", entry); }

void BgenXfer::badEntryCount(uint32_t count) const { qzThrow("set_entry_count %u, not implemented", count); }

void BgenXfer::tooManySamples() const {
  qzThrow("set_probability: more samples than the %d expected", capacity);
}
