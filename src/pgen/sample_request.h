// The sample selection that the options' slot "samples" asks for: every
// sample in file order (NULL), 1-based indices into the file's samples, or
// sample IDs; and its resolution against a file into one file sample per row.
#ifndef TARVEX_PGEN_SAMPLE_REQUEST_H
#define TARVEX_PGEN_SAMPLE_REQUEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame/load_data_provider.h"

struct SampleRequest {
  enum Kind { kAll, kIndices, kIds };
  Kind kind = kAll;
  std::vector<double> indices;   // kIndices: whole numbers, as given
  std::vector<std::string> ids;  // kIds

  uint64_t size() const { return kind == kIndices ? indices.size() : ids.size(); }

  // Reads the slot "samples" of `options` (no such slot, or NULL: kAll). Throws
  // (qzThrow, beginning with sourceName) for an empty vector, NA, a number that
  // is not whole, a repeated entry, or any other type. Uses only R calls that
  // cannot raise an R error. The messages end by naming genotypePath.
  void read(const char* sourceName, const std::string& genotypePath, SEXP options);

  // The file sample (0-based) of each row. fileSampleCt: the file's samples;
  // fileIds: its sample list (needed for kIds; empty when it has none, then
  // idsPath names the list that was looked for). Throws for an index outside
  // 1..fileSampleCt, a file list of the wrong length or with a repeated ID,
  // and IDs the list does not hold (naming up to five and counting them).
  std::vector<uint32_t> resolve(const char* sourceName, const std::string& genotypePath, uint32_t fileSampleCt,
                                const std::vector<std::string>& fileIds, bool haveIds,
                                const std::string& idsPath) const;

 private:
  void readSlot(const char* sourceName, SEXP options);
};

#endif
