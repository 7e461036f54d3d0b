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

// What one record's values count: the called samples, the allele copies of
// their hard calls and the dosages that replace some of them, in units of
// 2^-14. Whole numbers, so the tallies of parts of a record add up to the
// whole record's in any order.
struct DosageTally {
  uint64_t copies = 0;
  uint64_t called = 0;
  uint64_t dosage_sum = 0;

  // A dosage replaces its sample's hard call (code 0 to 3), missing or not.
  void Replace(uint32_t code, uint16_t dosage);
  void Add(const DosageTally& other) {
    copies += other.copies;
    called += other.called;
    dosage_sum += other.dosage_sum;
  }
  // The sum of the values: both terms and their sum are exact, whole
  // multiples of 2^-14 far below 2^39.
  double Sum() const { return static_cast<double>(copies) + static_cast<double>(dosage_sum) / 16384; }
};

// Where the dosages of each range of `part_samples` samples (a multiple of
// 64) begin: index_of_part[p] is the number of dosages of the samples below
// p * part_samples (the set bits of dosage_present before them, at most
// dosage_ct), for p below part_ct; the bits of `sample_ct` samples are read.
void DosageIndexOfParts(const uint64_t* dosage_present, uint32_t sample_ct, uint32_t part_samples, uint32_t part_ct,
                        uint32_t dosage_ct, uint32_t* index_of_part);

// The values of samples `from` to `to` - 1 of a record, as
// Dosage16ToDoublesMinus9 gives them, into out[from] .. out[to - 1]; `from`
// is a multiple of 64, and dosage_index the number of dosages of the samples
// below it (see DosageIndexOfParts). Returns the range's tally. Ranges that cover a record
// once, run in any order or at once, write what the whole record's call does.
// With `stream`, the values go out with non-temporal stores (fenced before
// the call returns) where the processor and out's alignment allow: for
// ranges written by other threads than the one that reads them, which would
// not find them in its cache anyway, and which then share the memory
// bandwidth that ordinary stores spend twice (reading each line first).
// pair_table is 16-byte aligned.
DosageTally DosagesToDoublesRange(const double* pair_table, const uint64_t* genovec, const uint64_t* dosage_present,
                                  const uint16_t* dosage_main, uint32_t from, uint32_t to, uint32_t dosage_index,
                                  uint32_t dosage_ct, double* out, bool stream);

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
