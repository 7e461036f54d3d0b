// The variants a source loads as its rows, and in what order: the options'
// "region" (one range of one chromosome) or "variants" (a list of variant
// IDs), read the same way by every provider. Free of R: the frame reads the R
// values into a VariantRequest (frame/variants_option.h), and each provider
// resolves it against its variant list here or in its index.
//
// Contract, as for samples (select/sample_selection.h): texts say what is
// wrong and what to do, without the source name or the genotype file; IDs
// between double quotes as given. A request is read once and resolved once
// per opening; nothing here is used per variant.
#ifndef TARVEX_SELECT_VARIANT_SELECTION_H
#define TARVEX_SELECT_VARIANT_SELECTION_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace variant_select {

// What went wrong, one value per text.
enum class Fault {
  wrong_type,     // region not one text, or variants not text
  both,           // region and variants given together
  bad_region,     // region not of the form chr:from-to
  empty,          // variants of length 0
  missing_entry,  // an NA entry in variants
  repeated_id,    // one ID listed twice in variants
  no_list,        // the file has no variant list to choose from
  list_repeats,   // a requested ID names two variants of the file
  unknown_ids,    // IDs the file's list does not hold (up to five named, all counted)
  empty_region,   // no variant of the file lies in the region
};

class VariantSelectionError : public std::runtime_error {
 public:
  VariantSelectionError(Fault fault, const std::string& text) : std::runtime_error(text), kind(fault) {}
  Fault fault() const { return kind; }

 private:
  Fault kind;
};

// A stretch of one chromosome, both ends included.
struct Region {
  std::string chromosome;
  uint32_t from = 0;
  uint32_t to = 0;
  bool holds(const std::string& chr, uint32_t position) const {
    return chr == chromosome && position >= from && position <= to;
  }
};

class VariantRequest {
 public:
  enum class Kind { every, region, ids };

  // Every variant (neither option given).
  VariantRequest() = default;
  // "chr:from-to", positions whole numbers from 0 to 4294967295 with from <= to
  // (thousands separators "," are allowed). Throws VariantSelectionError
  // (bad_region).
  static VariantRequest ofRegion(const std::string& text);
  // Variant IDs; missing[i] true stands for NA (missing may be empty). Throws
  // VariantSelectionError (empty, missing_entry, repeated_id).
  static VariantRequest ofIds(std::vector<std::string> ids, const std::vector<bool>& missing);
  // The refusal of a value of another kind for `slot` ("region", "variants").
  [[noreturn]] static void refuseType(const char* slot, const std::string& what);
  [[noreturn]] static void refuseBoth();

  Kind kind() const { return chosen; }
  bool everyVariant() const { return chosen == Kind::every; }
  const Region& region() const { return range; }
  const std::vector<std::string>& ids() const { return idList; }

 private:
  Kind chosen = Kind::every;
  Region range;
  std::vector<std::string> idList;
};

// A file's variant list as a provider holds it: `count` variants, and the
// chromosome, position and ID of variant v through the three functions.
struct VariantList {
  uint64_t count = 0;
  std::function<void(uint64_t v, std::string&out)> chromosome, id;
  // False when the list gives no whole-number position for the variant.
  std::function<bool(uint64_t v, uint32_t* position)> position;
  // How messages name the list ("cohort.pvar").
  std::string name;
};

// The file variant (0-based) of each row: for a region, every variant in it,
// in file order; for IDs, the variant of each ID in the request's order.
// Throws VariantSelectionError: empty_region, list_repeats, unknown_ids.
std::vector<uint32_t> ResolveVariants(const VariantRequest& request, const VariantList& list);

// The refusal of a request on a file without a variant list: `why` says
// what is missing ("no .pvar or .bim lies beside the file").
[[noreturn]] void RefuseWithoutList(const VariantRequest& request, const std::string& why);

// The text for a region that selects no variant of `what` ("the index").
[[noreturn]] void RefuseEmptyRegion(const VariantRequest& request, const std::string& what);

// Throws unknown_ids unless `found` (one flag per requested ID) is all true;
// `listName` names where the IDs were looked for.
void RequireKnownIds(const VariantRequest& request, const std::vector<bool>& found, const std::string& listName);

}  // namespace variant_select

#endif
