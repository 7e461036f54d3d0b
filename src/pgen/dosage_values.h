// One variant's hard calls and dosages, as the PGEN reads return them, into
// the host's doubles. Free of R: the value of a missing call comes in with the
// pair table, built from the four code values when the module is loaded.
#ifndef TARVEX_PGEN_DOSAGE_VALUES_H
#define TARVEX_PGEN_DOSAGE_VALUES_H

#include <cstdint>

// Entries of a pair table: 16 rows of two values.
constexpr int kDosagePairTableEntries = 32;

// One genovec byte (four samples) to its count of called samples and of
// alternate alleles: constants, free of R.
struct HardCallCounts {
  unsigned char called[256];
  unsigned char copies[256];
};
extern const HardCallCounts kHardCallCounts;

// Fills the pair table from the values of codes 0, 1, 2 and 3: row k holds
// the values of code k & 3 and code k >> 2, the two samples of one genovec
// nibble, lower sample first.
void BuildDosagePairTable(const double code_values[4], double* pair_table);

// Hard calls and dosages of `sample_ct` samples into doubles: every sample
// first gets the value of its hard-call code (pair_table's values for 0, 1, 2,
// missing), then the samples marked in `dosage_present` get dosage i / 16384,
// i-th set bit first. Returns the sum of the values that are not missing and
// their count in `*called`, counted from the codes and dosages rather than
// read back from `out`. Every value is a whole multiple of 2^-14, so the sum
// is exact, the same as adding the values one by one in any order. Writes
// exactly sample_ct values; allocates nothing.
double Dosage16ToDoublesMinus9(const double* pair_table, const uint64_t* genovec, const uint64_t* dosage_present,
                               const uint16_t* dosage_main, uint32_t sample_ct, uint32_t dosage_ct, double* out,
                               uint32_t* called);

// The same values for a selection out of file order, from a read of all
// `read_ct` samples: row r gets file sample sample_of_row[r] (r < row_ct), and
// row_of_sample maps each file sample to its row (UINT32_MAX: not selected,
// its dosage skipped). The sum and count are over the rows. Writes exactly
// row_ct values; allocates nothing.
double GatherDosagesToDoubles(const double* pair_table, const uint64_t* genovec, const uint64_t* dosage_present,
                              const uint16_t* dosage_main, uint32_t read_ct, uint32_t dosage_ct,
                              const uint32_t* sample_of_row, const uint32_t* row_of_sample, uint32_t row_ct,
                              double* out, uint32_t* called);

#endif
