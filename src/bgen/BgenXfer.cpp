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

const double BgenXfer::missingValue = R_NaReal;

void BgenXfer::badEntry(uint32_t entry) const { qzThrow("set_probability %u, not implemented", entry); }

void BgenXfer::tooManySamples() const {
  qzThrow("set_probability: more samples than the %d expected", capacity);
}

void BgenXfer::set_missing_entry(uint32_t entry) {
  (void)entry;
  throw std::runtime_error("not implemented");
}
