#include "bgen/xfer.h"

#include <stdexcept>

#include "frame/provider_error.h"

void BgenXfer::set_min_max_ploidy(uint32_t min_ploidy, uint32_t max_ploidy, uint32_t min_entries,
                                  uint32_t max_entries) {
  cursor = 0;
  entryCount = 0;  // no sample is accepted until the variant is
  if (min_ploidy != 2) throwFormatted(LoadDataDataError, "ploidy %u", min_ploidy);
  if (max_ploidy != 2) throwFormatted(LoadDataDataError, "ploidy %u", max_ploidy);
  // Diploid with two alleles: 3 genotypes unphased, 2 x 2 allele entries phased.
  const bool known = min_entries == max_entries && (min_entries == 3 || min_entries == 4);
  if (!known)
    throwFormatted(LoadDataDataError, "%u genotype entries per sample",
                   (min_entries == 3 || min_entries == 4) ? max_entries : min_entries);
  entryCount = min_entries;
  phased = min_entries == 4;
}

void BgenXfer::end_dosage_block(uint32_t n) {
  if (route && gather && n == static_cast<uint32_t>(capacity)) {
    // Every file sample is in the scratch: each row reads its own, with no
    // test per sample (which samples are selected follows no pattern).
    for (int row = 0; row < rowCount; ++row) output[row] = scratchBuffer[gather[row]];
  } else if (route) {
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t row = route[i];
      if (row >= 0 && row < rowCount) output[row] = scratchBuffer[i];
    }
  }
  cursor = static_cast<int>(n);
}

void BgenXfer::sumDosages(double* sum, int* count) const {
  // With a routing every row has its sample; without, the first `cursor` rows do.
  const int written = route ? rowCount : cursor;
  bgenio::sum_dosages(output, static_cast<std::size_t>(written < 0 ? 0 : written), sum, count);
}

void BgenXfer::badEntry(uint32_t entry) const {
  throwFormatted(LoadDataDataError, "set_probability %u, not implemented", entry);
}

void BgenXfer::badEntryCount(uint32_t count) const {
  throwFormatted(LoadDataDataError, "set_entry_count %u, not implemented", count);
}

void BgenXfer::tooManySamples() const {
  throwFormatted(LoadDataDataError, "set_probability: more samples than the %d expected", capacity);
}
