/*
 * Checks a choice of variants, by chromosome range or by ID, and turns it into 0-based rows of a
 * file's variant list. The factories check the request alone, and ResolveVariants then walks the
 * whole list once and collects the matches. RefuseWithoutList, RefuseEmptyRegion and
 * RequireKnownIds hold the wording of single failures, and ResolveVariants itself uses the last
 * two. Failures leave through Refuse as a VariantSelectionError, so a result that is returned has
 * passed its checks.
 */
#include "select/variant_selection.h"

#include <cstdarg>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "util/format.h"

namespace variant_select {

namespace {

// Unknown IDs named in a message; the rest are counted.
constexpr size_t kNamedUnknownIds = 5;

// The attribute lets GCC check the arguments of each call against its format text; it stands on a
// separate declaration because GCC does not accept it on a definition.
[[noreturn]] void Refuse(Fault fault, const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void Refuse(Fault fault, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text;
  string_vsnprintf(fmt, args, text);
  va_end(args);
  throw VariantSelectionError(fault, text);
}

// A whole number from 0 to UINT32_MAX, with "," allowed between digits.
bool ParsePosition(const std::string& text, uint32_t* out) {
  uint64_t value = 0;
  bool digit = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A comma is skipped only after a digit and before the end of the text: "10,000" gives 10000,
    // while ",5" and "5," reach the digit test below and are refused.
    if (c == ',' && digit && i + 1 < text.size()) continue;
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after every digit keeps value far below the 64-bit limit, so a very long run of
    // digits is refused rather than wrapping round.
    if (value > UINT32_MAX) return false;
    digit = true;
  }
  *out = static_cast<uint32_t>(value);
  // Empty text never sets digit and so is refused, although *out has been set to 0 by then.
  return digit;
}

}  // namespace

VariantRequest VariantRequest::ofRegion(const std::string& text) {
  // The last colon splits the text, so a chromosome name may itself contain colons: "A:1:5-10"
  // means chromosome "A:1", positions 5 to 10. The dash is looked for only after that colon, which
  // lets the name contain dashes as well.
  const size_t colon = text.rfind(':');
  const size_t dash = colon == std::string::npos ? std::string::npos : text.find('-', colon + 1);
  VariantRequest request;
  Region& r = request.range;
  // The order of these tests matters: the substr calls are reached only once both separators are
  // known to exist, and from and to are compared only after both have been parsed. A second dash,
  // as in "1:5-10-20", leaves "10-20" for the second position, which is refused.
  if (colon == std::string::npos || colon == 0 || dash == std::string::npos ||
      !ParsePosition(text.substr(colon + 1, dash - colon - 1), &r.from) ||
      !ParsePosition(text.substr(dash + 1), &r.to) || r.from > r.to) {
    Refuse(Fault::bad_region,
           "region \"%s\" is not of the form chr:from-to: give a chromosome and two positions, from <= to, such as "
           "\"1:10000-20000\"",
           text.c_str());
  }
  r.chromosome = text.substr(0, colon);
  request.chosen = Kind::region;
  return request;
}

VariantRequest VariantRequest::ofIds(std::vector<std::string> ids, const std::vector<bool>& missing) {
  if (ids.empty()) Refuse(Fault::empty, "variants selects no variant: give NULL for every variant, or at least one ID");
  std::unordered_map<std::string, size_t> first;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i < missing.size() && missing[i]) {
      Refuse(Fault::missing_entry, "variants entry %zu is NA: every entry must name a variant", i + 1);
    }
    // The map keeps the position of an ID's first appearance, so a repeat can be reported with
    // both entries.
    const auto seen = first.emplace(ids[i], i);
    if (!seen.second) {
      Refuse(Fault::repeated_id,
             "variants lists variant ID \"%s\" twice (entries %zu and %zu): each variant loads once", ids[i].c_str(),
             seen.first->second + 1, i + 1);
    }
  }
  VariantRequest request;
  // ids is moved from only after the loop, which still needs its texts for the messages.
  request.idList = std::move(ids);
  request.chosen = Kind::ids;
  return request;
}

void VariantRequest::refuseType(const char* slot, const std::string& what) {
  // Compares text, not pointers; a slot other than "region" gets the wording for variants.
  if (std::string(slot) == "region") {
    Refuse(Fault::wrong_type, "region must be NULL or one text \"chr:from-to\", not %s", what.c_str());
  }
  Refuse(Fault::wrong_type, "variants must be NULL or variant IDs (text), not %s", what.c_str());
}

void VariantRequest::refuseBoth() {
  Refuse(Fault::both, "region and variants are both given: choose variants by one of them");
}

void RefuseWithoutList(const VariantRequest& request, const std::string& why) {
  Refuse(Fault::no_list, "%s chooses variants, but %s, so they cannot be chosen",
         request.kind() == VariantRequest::Kind::region ? "region" : "variants", why.c_str());
}

void RefuseEmptyRegion(const VariantRequest& request, const std::string& what) {
  const Region& r = request.region();
  Refuse(Fault::empty_region, "region %s:%u-%u holds no variant of %s: choose a range that holds one",
         r.chromosome.c_str(), r.from, r.to, what.c_str());
}

// found runs parallel to request.ids() and is indexed without a check, so it needs at least as
// many entries. The function returns quietly when all of them are true.
void RequireKnownIds(const VariantRequest& request, const std::vector<bool>& found, const std::string& listName) {
  const std::vector<std::string>& ids = request.ids();
  size_t unknownCount = 0;
  std::string unknown;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (found[i]) continue;
    if (unknownCount < kNamedUnknownIds) unknown += (unknownCount ? ", \"" : "\"") + ids[i] + "\"";
    ++unknownCount;
  }
  if (unknownCount == 0) return;
  Refuse(Fault::unknown_ids, "%zu of the %zu variant IDs in variants %s not in %s: %s%s", unknownCount, ids.size(),
         unknownCount == 1 ? "is" : "are", listName.c_str(), unknown.c_str(),
         unknownCount > kNamedUnknownIds ? ", ..." : "");
}

// Region rows come back in list order, ID rows in the order of the request. For a request of rs9,
// rs2 and a list of rs2, rs5, rs9, variantOf ends as 2, 0, and so do the rows.
std::vector<uint32_t> ResolveVariants(const VariantRequest& request, const VariantList& list) {
  std::vector<uint32_t> rows;
  std::string chr;
  if (request.kind() == VariantRequest::Kind::region) {
    for (uint64_t v = 0; v < list.count; ++v) {
      uint32_t position = 0;
      list.chromosome(v, chr);
      // A variant whose position cannot be read is left out of the region instead of stopping the
      // search.
      if (list.position(v, &position) && request.region().holds(chr, position)) {
        rows.push_back(static_cast<uint32_t>(v));
      }
    }
    if (rows.empty()) RefuseEmptyRegion(request, list.name);
    return rows;
  }
  // A request that is neither a region nor IDs gives an empty result. It cannot be mistaken for a
  // choice that matched nothing, because an empty region throws above and ofIds refuses an empty
  // list.
  if (request.kind() != VariantRequest::Kind::ids) return rows;
  // Each requested ID's row; the file's other IDs are not looked at, so IDs
  // the file repeats ("." in many .pvar files) matter only when asked for.
  const std::vector<std::string>& ids = request.ids();
  std::unordered_map<std::string, size_t> wanted;
  for (size_t i = 0; i < ids.size(); ++i) wanted.emplace(ids[i], i);
  // -1 marks a requested ID not met yet; the signed 64-bit type leaves room for it beside every
  // 32-bit row.
  std::vector<int64_t> variantOf(ids.size(), -1);
  for (uint64_t v = 0; v < list.count; ++v) {
    // chr serves here as a reusable buffer for the variant's ID, not for a chromosome.
    list.id(v, chr);
    const auto it = wanted.find(chr);
    if (it == wanted.end()) continue;
    int64_t& at = variantOf[it->second];
    // The walk does not stop once every ID has been found, because a later repeat of a requested
    // ID would make the choice ambiguous.
    if (at >= 0) {
      Refuse(Fault::list_repeats,
             "%s lists variant ID \"%s\" twice (variants %lld and %llu), so it cannot be chosen by ID: choose by "
             "region instead",
             list.name.c_str(), chr.c_str(), static_cast<long long>(at) + 1, static_cast<unsigned long long>(v) + 1);
    }
    at = static_cast<int64_t>(v);
  }
  std::vector<bool> found(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) found[i] = variantOf[i] >= 0;
  // This must come before the conversion below, where a leftover -1 would turn into row
  // 4294967295.
  RequireKnownIds(request, found, list.name);
  rows.reserve(ids.size());
  for (int64_t v : variantOf) rows.push_back(static_cast<uint32_t>(v));
  return rows;
}

}  // namespace variant_select
