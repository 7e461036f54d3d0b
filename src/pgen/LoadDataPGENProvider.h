// The "pgen" provider: PGEN and variant-major PLINK 1 .bed variants into the
// host's single data column, as dosages (numeric column) or as hard-call
// levels 1 to 3 (any other column type), with the counted allele's frequency
// as checkpoint "MAF" and, when a .pvar or .bim lies beside the file, the
// variant's "SNP", "CHR", "BP", "A1", "A2". The file is opened on the first
// load and stays open; every load reads its variant directly through the
// in-memory variant index. A variant of three or more alleles loads its first
// alternate allele. The options' "samples" selects and orders the samples
// (see sample_request.h); a selection in file order is read through the
// library's sample subset, any other one gathered row by row from the whole
// record.
#ifndef TARVEX_PGEN_PROVIDER_H
#define TARVEX_PGEN_PROVIDER_H

#include "frame/LoadDataProvider.h"
#include "pgen/companion_files.h"
#include "pgen/sample_request.h"
#include "pgenio/pgenio.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Hard calls and dosages of `sample_ct` samples into doubles: every sample
// first gets the value of its hard-call code (0, 1, 2, missing = NA), then the
// samples marked in `dosage_present` get dosage i / 16384, i-th set bit first.
// Returns the sum of the values that are not NA and their count in `*called`,
// counted from the codes and dosages rather than read back from `out`. Every
// value is a whole multiple of 2^-14, so the sum is exact, the same as adding
// the values one by one in any order.
double Dosage16ToDoublesMinus9(const uint64_t* genovec, const uint64_t* dosage_present,
                               const uint16_t* dosage_main, uint32_t sample_ct, uint32_t dosage_ct,
                               double* out, uint32_t* called);

class LoadDataPGENProvider : public LoadDataProvider<LoadDataPGENProvider> {
 public:
  int checkpointIndex = 0;  // position of "MAF" in the host's checkpoint names

  LoadDataPGENProvider() = default;
  ~LoadDataPGENProvider() override;

  const char* getName() override { return "pgen"; }
  void init(SEXP options) override;
  void addCheckpointColumns(std::vector<std::string>& names) override;
  // raw_variant_ct of the open file; 0 while none is open.
  int getNumVariants() override;
  void loadRowImpl(int row) override;

 private:
  void open();
  // A .bed's sample count, before phase 1: its .fam's line count, which must
  // be rowCount without a selection; rowCount when there is no .fam (then a
  // selection is refused).
  uint32_t bedSampleCount();
  // Resolves the selection against the file's fileSampleCt samples (and its
  // sample list for IDs) into fileSampleOfRow.
  void selectSamples(uint32_t fileSampleCt);
  // A selection in file order: fills its bitarray and cumulative counts in
  // the workspace. Any other: fills rowOfSample, and reads take every sample.
  void layOutSelection(uint32_t fileSampleCt);
  // The selected rows' dosages, as Dosage16ToDoublesMinus9 gives them, from
  // a whole record's genovec and dosages (readCt samples, dosageCt dosages).
  double gatherDosages(uint32_t dosageCt, double* out, uint32_t* called) const;
  double loadDosages(int row);
  double loadHardCalls(int row);
  // Cleans up and frees the reader, then the file-info record, with their
  // blocks. Returns the message of a failed cleanup, or null.
  const char* releaseRecords();

  SampleRequest request;
  std::string variantPath;  // the .pvar or .bim found by addCheckpointColumns; empty: none
  VariantTable variants;
  std::unique_ptr<uint64_t[]> alleleOffsets;  // filled by phase 2 when the file stores allele counts
  std::vector<uint32_t> fileSampleOfRow;       // with a selection: row i's file sample
  std::vector<uint32_t> rowOfSample;           // file sample's row, UINT32_MAX: none; empty: no gather
  uint32_t selectedCt = 0;                     // rows each load fills
  uint32_t readCt = 0;                         // samples each read decodes

  std::unique_ptr<pgenio::PgenFileInfoStruct> fileInfo;
  std::unique_ptr<pgenio::PgenReaderStruct> reader;
  // Carved from the one workspace block that the reader's arena starts; null
  // until an opening completed.
  uint64_t* sampleSubset = nullptr;
  uint32_t* subsetCumulativeCounts = nullptr;
  uint64_t* genovec = nullptr;
  uint64_t* dosagePresence = nullptr;
  uint16_t* dosageValues = nullptr;
};

#endif
