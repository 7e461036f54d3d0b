// The "bgen" provider: expected dosages of BGEN variants, located through the
// file's .bgi index, into the host's single numeric data column, with seven
// checkpoint values that identify the variant. Consecutive rows stream
// through the open file; any other row reopens the view at that row.
#ifndef TARVEX_BGEN_PROVIDER_H
#define TARVEX_BGEN_PROVIDER_H

#include "bgenio/view.hpp"
#include "frame/LoadDataProvider.h"

#include <memory>
#include <string>
#include <vector>

class LoadDataBGENProvider : public LoadDataProvider<LoadDataBGENProvider> {
 public:
  int checkpointIndex = 0;  // position of "SNP"; the other six follow it

  const char* getName() override { return "bgen"; }
  // Refuses byrow = FALSE, then reads the path.
  void init(SEXP options) override;
  void addCheckpointColumns(std::vector<std::string>& names) override;
  // Index rows from the row the view was opened at to the end; 0 while closed.
  int getNumVariants() override;
  void loadRowImpl(int row) override;

 private:
  void open(int row);

  std::unique_ptr<bgenio::View> view;
  // A load failed after the view had read part of a variant: the view no
  // longer stands at nextRow, so the next load reopens.
  bool viewAdrift = false;
  // Reused from load to load, so that a load allocates nothing once the
  // strings have reached their length.
  std::string snpId, rsId, chromosome;
  std::vector<std::string> alleles;
};

#endif
