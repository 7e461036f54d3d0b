// The "bgen" provider: expected dosages of BGEN variants, located through the
// file's .bgi index, into the host's single numeric data column, with seven
// checkpoint values that identify the variant.
#ifndef TARVEX_BGEN_PROVIDER_H
#define TARVEX_BGEN_PROVIDER_H

#include "frame/LoadDataProvider.h"

#include <string>
#include <vector>

class LoadDataBGENProvider : public LoadDataProvider<LoadDataBGENProvider> {
 public:
  int checkpointIndex = 0;  // position of "SNP"; the other six follow it

  const char* getName() override { return "bgen"; }
  // Refuses byrow = FALSE, then reads the path.
  void init(SEXP options) override;
  void addCheckpointColumns(std::vector<std::string>& names) override;
  int getNumVariants() override;
  void loadRowImpl(int row) override;
};

#endif
