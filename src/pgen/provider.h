// The "pgen" provider: PGEN and variant-major PLINK 1 .bed variants into the
// host's single data column, as dosages (numeric column) or as hard-call
// levels 1 to 3 (any other column type), with the counted allele's frequency
// as checkpoint "MAF" and, when a .pvar or .bim lies beside the file, the
// variant's "SNP", "CHR", "BP", "A1", "A2". The file is opened on the first
// load and stays open; every load reads its variant directly through the
// in-memory variant index. A variant of three or more alleles loads its first
// alternate allele. The options' "samples" selects and orders the samples
// (see select/sample_selection.h); a selection in file order is read through the
// library's sample subset, any other one gathered row by row from the whole
// record. With tarvex.threads above 1, rows asked for in order are read ahead
// on worker threads (ahead/read_ahead.h), each worker through a reader of its
// own, into buffers sized when the file opens, as the record's 2-bit calls and
// 16-bit dosages; the load that takes a row then writes its values into the
// host's buffer on the caller's thread and the helpers of a team
// (ahead/team.h) at once, each a range of the samples, since writing a row of
// doubles costs more than reading it. The values and their texts are those of
// a read on the caller's thread.
#ifndef TARVEX_PGEN_PROVIDER_H
#define TARVEX_PGEN_PROVIDER_H

#include "ahead/read_ahead.h"
#include "ahead/team.h"
#include "frame/load_data_provider.h"
#include "pgen/companion_files.h"
#include "pgen/dosage_values.h"
#include "pgenio/pgenio.h"
#include "select/sample_selection.h"
#include "select/variant_selection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LoadDataPGENProvider : public LoadDataProvider<LoadDataPGENProvider> {
 public:
  int checkpointIndex = 0;  // position of "MAF" in the host's checkpoint names

  LoadDataPGENProvider();
  ~LoadDataPGENProvider() override;

  const char* getName() override { return "pgen"; }
  void init(SEXP options) override;
  void addCheckpointColumns(std::vector<std::string>& names) override;
  // The rows of the open file: raw_variant_ct, or the variants that region or
  // variants chose; 0 while none is open.
  int getNumVariants() override;
  void loadRowImpl(int row) override;

 private:
  void open();
  // A .bed's sample count, before phase 1: its .fam's line count, which must
  // be rowCount without a selection; rowCount when there is no .fam (then a
  // selection is refused).
  uint32_t bedSampleCount();
  // Resolves region or variants against the .pvar or .bim into variantOfRow.
  void selectVariants();
  // The file variant of a row.
  uint32_t variantOf(int row) const {
    return variantOfRow.empty() ? static_cast<uint32_t>(row) : variantOfRow[static_cast<size_t>(row)];
  }
  // Reads the sample list beside the file into sampleIds: the .psam (or, for
  // a PGEN without one, the .fam), a .bed's .fam. Without one, sampleIds is
  // empty and sampleListName says why, for the messages.
  void readSampleList();
  // Resolves the selection against the file's fileSampleCt samples (and its
  // sample list for IDs) into fileSampleOfRow.
  void selectSamples(uint32_t fileSampleCt);
  // Fills rowIds from sampleIds: the selected samples' IIDs in row order, or
  // every sample's; none without a sample list. Refuses a list that does not
  // hold one ID per sample, which would name rows wrongly.
  void nameRows(uint32_t fileSampleCt);
  // A selection in file order: copies it to inFileOrder, for the library's
  // subset read. Any other: fills rowOfSample, and reads take every sample.
  void layOutSelection(uint32_t fileSampleCt);
  // Throws the message of a failed opening step: a plain first clause, then
  // the library's text in parentheses.
  [[noreturn]] void throwOpenFailure(pgenio::PglErr err, const char* errorText) const;
  // The first clause for a failed header step: what the file is instead, a
  // rowCount the file does not hold, or that the file cannot be opened.
  // *kind says whose fault it is: the file's, or the caller's rowCount.
  std::string headerFailureClause(pgenio::PglErr err, LoadDataErrorKind* kind) const;
  // Throws for a .pvar or .bim of another variant count than the file's.
  [[noreturn]] void throwVariantCountMismatch(uint64_t listed, uint32_t fileVariants) const;
  // What a read leaves: the 2-bit calls of `sampleCt` samples (all of the
  // file's when rows gather, else selectedCt) and the dosages that replace
  // some of them.
  struct Record {
    const uint64_t* genovec;
    const uint64_t* dosagePresent;
    const uint16_t* dosages;
    uint32_t sampleCt;
    uint32_t dosageCt;
  };
  static Record RecordOf(const pgenio::PgenFileStruct* file);
  // Reads `row` from `file` into its buffers; throws the read's error. Free
  // of R and of the host's state: runs on the workers too.
  void readRow(pgenio::PgenFileStruct* file, int row, bool hardCalls) const;
  // Converts a record into `out` (selectedCt doubles or ints) on this thread
  // and returns the counted allele's frequency. Free of R as readRow.
  double convertDosages(const Record& record, double* out) const;
  double convertHardCalls(const Record& record, int* out) const;
  // Throws unless the ordinal column has the three levels hard calls fill.
  void requireThreeLevels() const;
  // Opens one reader per worker, as the main one was opened, and their slots.
  void openWorkers();
  // Fills slot `slot` with `row` through worker `worker`'s reader.
  void decodeAhead(unsigned worker, unsigned slot, int64_t row);
  // Writes a slot's row into `out` and returns its frequency: in ranges of
  // partSamples on the team, or on this thread when rows gather.
  double finishAhead(unsigned slot, bool hardCalls, void* out);
  // Closes the file and frees its memory. Returns the message of a failed
  // close, or null. Joins the workers first.
  const char* closeFile();

  sample_select::SampleRequest request;
  variant_select::VariantRequest variantRequest;
  std::vector<uint32_t> variantOfRow;  // with region or variants: row i's file variant
  bool rowCountSizesBed = false;       // a .bed without .fam: rowCount gave its sample count
  std::string variantPath;             // the .pvar or .bim found by addCheckpointColumns; empty: none
  VariantTable variants;
  std::vector<std::string> sampleIds;     // the sample list's IIDs during an opening; empty: none
  std::string sampleListPath;             // where they came from
  std::string sampleListName;             // the list as messages name it
  std::vector<uint32_t> fileSampleOfRow;  // with a selection: row i's file sample
  std::vector<uint32_t> rowOfSample;      // file sample's row, UINT32_MAX: none; empty: no gather
  std::vector<uint32_t> inFileOrder;      // a selection in file order, read as the library's subset
  uint32_t selectedCt = 0;                // rows each load fills

  pgenio::PgenFileStruct* pgen;  // the open file, its reader and buffers
  bool opened = false;           // an opening completed
  uint32_t openedSampleCt = 0;   // the sample count the header was checked against

  // Read-ahead: the thread setting, the row loaded last (-2: none), each
  // worker's reader, and the slots they fill, one set of buffers per slot.
  unsigned threadCount = 1;
  int lastRow = -2;
  bool aheadHardCalls = false;  // the column kind the running read-ahead fills
  struct AheadSlot {
    std::vector<uint64_t> genovec;
    std::vector<uint64_t> dosagePresent;
    std::vector<uint16_t> dosages;
    std::vector<uint32_t> dosageIndexOfPart;  // where each part's dosages begin (DosageIndexOfParts)
    uint32_t dosageCt = 0;
  };
  std::vector<pgenio::PgenFileStruct*> workerFiles;  // owned: destroyed by closeFile
  std::vector<AheadSlot> aheadSlots;
  uint32_t recordSampleCt = 0;  // samples of each read: what RecordOf gives
  uint32_t partSamples = 0;     // samples of each part, a multiple of 64
  uint32_t partCount = 0;       // 0: rows gather, on the caller's thread
  std::vector<DosageTally> partTallies;
  std::unique_ptr<ahead::Team> team;
  // Last, so that it is destroyed (its threads joined) before what they use.
  std::unique_ptr<ahead::ReadAhead> ring;
};

#endif
