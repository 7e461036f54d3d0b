// The "bgen" provider: expected dosages of BGEN variants, located through the
// file's .bgi index, into the host's single numeric data column, with seven
// checkpoint values that identify the variant. Consecutive rows stream
// through the open file; any other row reopens the view at that row. The
// "samples" option chooses which of the file's samples fill the rows.
#ifndef TARVEX_BGEN_PROVIDER_H
#define TARVEX_BGEN_PROVIDER_H

#include "bgen/sample_selection.h"
#include "bgenio/view.hpp"
#include "frame/load_data_provider.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

class LoadDataBGENProvider : public LoadDataProvider<LoadDataBGENProvider> {
 public:
  int checkpointIndex = 0;  // position of "SNP"; the other six follow it

  const char* getName() override { return "bgen"; }
  // Refuses byrow = FALSE, then reads the path and the samples option. Every
  // error begins with the source name.
  void init(SEXP options) override;
  void addCheckpointColumns(std::vector<std::string>& names) override;
  // Index rows from the row the view was opened at to the end; 0 while closed.
  int getNumVariants() override;
  // Every error begins with the source name and names the file; errors of
  // the reading library, the index and the setter keep their text as the
  // core, after "<sourceName>: <file>: " and, while decoding, the variant.
  void loadRowImpl(int row) override;

 private:
  void readOptions(SEXP options);
  void open(int row);
  // Throws "<sourceName>: <file>: <what>", or "<sourceName>: <what>" when
  // `what` names the file already.
  [[noreturn]] void fail(const std::string& file, const std::string& what) const;
  // The same for the exception being handled, called inside a catch block:
  // `context`, then a BGenError's reason (without the View's own naming of
  // the file), or the text of any other error (the index database's, the
  // setter's).
  [[noreturn]] void failCaught(const std::string& file, const std::string& context) const;

  std::unique_ptr<bgenio::View> view;
  // A load failed after the view had read part of a variant: the view no
  // longer stands at nextRow, so the next load reopens.
  bool viewAdrift = false;
  BgenSampleSelection selection;
  // Per file sample: its row in the column, or -1 when not selected. Built
  // at each opening, into storage kept from one opening to the next.
  std::vector<int32_t> rowOfSample;
  // Per row: the file sample it holds, the inverse of rowOfSample.
  std::vector<int32_t> sampleOfRow;
  // One double per file sample, where the decoders write a selected
  // variant's dosages before the setter places them at their rows.
  std::vector<double> fileDosages;
  // Reused from load to load, so that a load allocates nothing once the
  // strings have reached their length.
  std::string snpId, rsId, chromosome;
  std::vector<std::string> alleles;
};

#endif
