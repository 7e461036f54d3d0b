// The "pgen" provider: PGEN and variant-major PLINK 1 .bed variants into the
// host's single data column, as dosages (numeric column) or as hard-call
// levels 1 to 3 (any other column type), with the alternate-allele frequency
// as checkpoint "MAF". The file is opened on the first load and stays open;
// every load reads its variant directly through the in-memory variant index.
#ifndef TARVEX_PGEN_PROVIDER_H
#define TARVEX_PGEN_PROVIDER_H

#include "frame/LoadDataProvider.h"
#include "pgenio/pgenio.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Hard calls and dosages of `sample_ct` samples into doubles: every sample
// first gets the value of its hard-call code (0, 1, 2, missing = NA), then the
// samples marked in `dosage_present` get dosage i / 16384, i-th set bit first.
void Dosage16ToDoublesMinus9(const uint64_t* genovec, const uint64_t* dosage_present,
                             const uint16_t* dosage_main, uint32_t sample_ct, uint32_t dosage_ct,
                             double* out);

class LoadDataPGENProvider : public LoadDataProvider<LoadDataPGENProvider> {
 public:
  int checkpointIndex = 0;  // position of "MAF" in the host's checkpoint names

  LoadDataPGENProvider() = default;
  ~LoadDataPGENProvider() override;

  const char* getName() override { return "pgen"; }
  void init(SEXP options) override { requireFile(options); }
  void addCheckpointColumns(std::vector<std::string>& names) override;
  // raw_variant_ct of the open file; 0 while none is open.
  int getNumVariants() override;
  void loadRowImpl(int row) override;

 private:
  void open();
  double loadDosages(int row);
  double loadHardCalls(int row);
  // Cleans up and frees the reader, then the file-info record, with their
  // blocks. Returns the message of a failed cleanup, or null.
  const char* releaseRecords();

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
