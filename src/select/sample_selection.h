// The samples a provider loads into the model's rows, and in what order: the
// one reading of the options' "samples" that every provider shares. Free of
// R: the frame reads the R value into a SampleRequest (frame/samples_option.h)
// and each provider resolves it against its file here.
//
// Contract:
//   in   the file's sample count, and its sample ID list when it has one
//        (with the names that messages use for it);
//        the request: every sample, 1-based indices, or sample IDs;
//   out  the file sample (0-based) of each row, row 0 first;
//   or   a SampleSelectionError whose text says what is wrong and what to do,
//        without the source name or the genotype file, which the provider
//        puts before it. Numbers print with %.17g, IDs between double quotes
//        and as they were given (the provider's message helper escapes bytes
//        that are not UTF-8).
// Nothing here is used per variant: a request is read once and resolved once
// per opening.
#ifndef TARVEX_SELECT_SAMPLE_SELECTION_H
#define TARVEX_SELECT_SAMPLE_SELECTION_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sample_select {

// What went wrong, one value per text.
enum class Fault {
  wrong_type,        // the value is neither NULL, numbers nor text (a factor, a logical, a list)
  empty,             // a vector of length 0
  missing_entry,     // an NA entry
  not_whole,         // a number with a fractional part
  repeated_index,    // one index listed twice
  repeated_id,       // one ID listed twice
  index_outside,     // an index below 1 or past the file's sample count
  row_count,         // the request's length is not the host's rowCount
  no_id_list,        // IDs asked of a file without a sample ID list
  id_list_length,    // the file's ID list does not hold one ID per sample
  id_list_repeats,   // the file's ID list holds one ID twice
  unknown_ids,       // IDs the file's list does not hold (up to five named, all counted)
};

// A request that cannot be met. what() is the text; fault() tells callers
// (and tests) which one without reading it.
class SampleSelectionError : public std::runtime_error {
 public:
  SampleSelectionError(Fault fault, const std::string& text) : std::runtime_error(text), kind(fault) {}
  Fault fault() const { return kind; }

 private:
  Fault kind;
};

// The request as given, checked on its own: no NA, whole numbers, no entry
// twice, not empty. Indices are kept as doubles, as R gave them, until a file
// says how many samples there are.
class SampleRequest {
 public:
  enum class Kind { every, indices, ids };

  // Every sample, in file order (the option NULL or absent).
  SampleRequest() = default;
  // 1-based indices; NaN stands for NA. Throws SampleSelectionError (empty,
  // missing_entry, not_whole, repeated_index: the first entry at fault).
  static SampleRequest ofIndices(std::vector<double> indices);
  // Sample IDs; missing[i] true stands for NA (missing may be empty: none).
  // Throws SampleSelectionError (empty, missing_entry, repeated_id).
  static SampleRequest ofIds(std::vector<std::string> ids, const std::vector<bool>& missing);
  // The refusal of a value of another kind: `typeName` is R's name of its
  // type ("logical", "list"); a factor is named as one, whatever its type.
  [[noreturn]] static void refuseType(const char* typeName, bool factor);

  Kind kind() const { return chosen; }
  bool everySample() const { return chosen == Kind::every; }
  // Samples selected; 0 for every sample.
  size_t size() const { return chosen == Kind::ids ? idList.size() : indexList.size(); }
  const std::vector<double>& indices() const { return indexList; }
  const std::vector<std::string>& ids() const { return idList; }

 private:
  Kind chosen = Kind::every;
  std::vector<double> indexList;
  std::vector<std::string> idList;
};

// The file's sample ID list, as a provider found it.
struct SampleIdList {
  // The IDs in file order; null when the file has none.
  const std::vector<std::string>* ids = nullptr;
  // How messages name the list ("cohort.psam", "the sample identifier
  // block"); with ids null, why there is none ("cohort.psam does not exist").
  std::string name;
  // What IDs are matched against, for the unknown-ID text ("IID, the second
  // column of cohort.fam"); empty: the name says it.
  std::string matchedAgainst;
};

// Throws SampleSelectionError (row_count) unless a selecting request holds
// exactly rowCount samples. `dataLabel` names the host's data ("phenotypes").
void CheckRowCount(const SampleRequest& request, int64_t rowCount, const char* dataLabel);

// The file sample of each row: for every sample, 0..fileSamples-1; for
// indices, index - 1; for IDs, the position of each ID in the list. Throws
// SampleSelectionError: index_outside, and for IDs no_id_list,
// id_list_length, id_list_repeats, unknown_ids.
std::vector<uint32_t> ResolveSamples(const SampleRequest& request, uint32_t fileSamples, const SampleIdList& list);

}  // namespace sample_select

#endif
