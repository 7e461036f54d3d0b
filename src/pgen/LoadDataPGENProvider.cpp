#include "pgen/LoadDataPGENProvider.h"

#include "frame/format.h"

void LoadDataPGENProvider::addCheckpointColumns(std::vector<std::string>& names) {
  checkpointIndex = static_cast<int>(names.size());
  names.push_back("MAF");
}

int LoadDataPGENProvider::getNumVariants() { return 0; }

void LoadDataPGENProvider::loadRowImpl(int row) {
  (void)row;
  if (targetColumns.size() != 1) {
    qzThrow("%s: pgen only has 1 column, not %d", sourceName, static_cast<int>(targetColumns.size()));
  }
  qzThrow("%s: reading pgen files is not built yet", sourceName);
}
