// The "pgen" provider: PGEN and variant-major PLINK 1 .bed variants into the
// host's single data column, as dosages (numeric column) or as hard-call
// levels 1 to 3 (any other column type), with the alternate-allele frequency
// as checkpoint "MAF".
#ifndef TARVEX_PGEN_PROVIDER_H
#define TARVEX_PGEN_PROVIDER_H

#include "frame/LoadDataProvider.h"

#include <string>
#include <vector>

class LoadDataPGENProvider : public LoadDataProvider<LoadDataPGENProvider> {
 public:
  int checkpointIndex = 0;  // position of "MAF" in the host's checkpoint names

  const char* getName() override { return "pgen"; }
  void init(SEXP options) override { requireFile(options); }
  void addCheckpointColumns(std::vector<std::string>& names) override;
  int getNumVariants() override;
  void loadRowImpl(int row) override;
};

#endif
