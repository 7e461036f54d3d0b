/*
 * Checks which samples a caller asks for and turns the request into 0-based file rows. The work
 * has two stages: the factories check a request on its own, before any file is known, and
 * ResolveSamples later checks it against one file's sample count and ID list. CheckRowCount
 * compares a request's length with the host's rows and needs no file. Failures in both stages go
 * through Refuse, which throws, so a returned request or row list has passed its checks. Messages
 * count entries from 1, while the code counts from 0.
 */
#include "select/sample_selection.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <unordered_map>
#include <utility>

#include "util/format.h"

namespace sample_select {

namespace {

// How many unknown IDs a message names before it only counts them.
const size_t kNamedUnknownIds = 5;

// Declared apart from its definition because GCC takes the format attribute on a declaration, not
// on a definition. With it the compiler checks each call's arguments against fmt, the second
// parameter, with the values starting at the third.
[[noreturn]] void Refuse(Fault fault, const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void Refuse(Fault fault, const char* fmt, ...) {
  std::string text;
  va_list args;
  va_start(args, fmt);
  string_vsnprintf(fmt, args, text);
  va_end(args);
  throw SampleSelectionError(fault, text);
}

}  // namespace

// Takes the vector by value so that it can be swapped into the request without another copy. Range
// is not checked here, because the file's sample count is not known yet: 0, negative numbers and
// infinities pass, and ResolveSamples refuses them.
SampleRequest SampleRequest::ofIndices(std::vector<double> indices) {
  if (indices.empty()) {
    Refuse(Fault::empty, "samples selects no sample: give NULL for every sample, or at least one index or ID");
  }
  for (size_t i = 0; i < indices.size(); ++i) {
    const double x = indices[i];
    // This has to come before the sort below: NaN compares false with everything, which breaks the
    // ordering std::sort relies on.
    if (std::isnan(x)) Refuse(Fault::missing_entry, "samples entry %zu is NA: every entry must name a sample", i + 1);
    // An infinity is whole enough: it is refused as outside the file's samples.
    if (std::isfinite(x) && std::floor(x) != x) {
      Refuse(Fault::not_whole, "samples entry %zu is %.17g, not a whole number: indices count samples from 1", i + 1,
             x);
    }
  }
  // A sample listed twice: sort (value, entry) pairs and compare neighbours.
  std::vector<std::pair<double, size_t>> order(indices.size());
  // Sorting pairs leaves the request's own order untouched, and equal values end up in entry
  // order. For 3, 7, 3 the sorted pairs are (3,0), (3,2), (7,1), so the message names entries 1
  // and 3. When several indices repeat, the smallest one is reported.
  for (size_t i = 0; i < indices.size(); ++i) order[i] = {indices[i], i};
  std::sort(order.begin(), order.end());
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i].first == order[i - 1].first) {
      Refuse(Fault::repeated_index,
             "samples lists sample %.17g twice (entries %zu and %zu): each sample can fill one row only",
             order[i].first, order[i - 1].second + 1, order[i].second + 1);
    }
  }
  SampleRequest request;
  request.chosen = Kind::indices;
  request.indexList.swap(indices);
  return request;
}

SampleRequest SampleRequest::ofIds(std::vector<std::string> ids, const std::vector<bool>& missing) {
  if (ids.empty()) {
    Refuse(Fault::empty, "samples selects no sample: give NULL for every sample, or at least one index or ID");
  }
  std::unordered_map<std::string, size_t> seen;
  seen.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i < missing.size() && missing[i]) {
      Refuse(Fault::missing_entry, "samples entry %zu is NA: every entry must name a sample", i + 1);
    }
    // emplace leaves the map unchanged when the ID is already there and returns the earlier
    // element, whose value is the first entry's position for the message.
    const auto placed = seen.emplace(ids[i], i);
    if (!placed.second) {
      Refuse(Fault::repeated_id,
             "samples lists sample ID \"%s\" twice (entries %zu and %zu): each sample can fill one row only",
             ids[i].c_str(), placed.first->second + 1, i + 1);
    }
  }
  SampleRequest request;
  request.chosen = Kind::ids;
  // The swap waits until the loop is done, since the messages above read from ids.
  request.idList.swap(ids);
  return request;
}

void SampleRequest::refuseType(const char* typeName, bool factor) {
  if (factor) {
    Refuse(Fault::wrong_type,
           "samples must be NULL, whole numbers (1-based sample indices) or sample IDs, not a factor: give IDs "
           "as text (as.character)");
  }
  Refuse(Fault::wrong_type, "samples must be NULL, whole numbers (1-based sample indices) or sample IDs, not %s",
         typeName);
}

void CheckRowCount(const SampleRequest& request, int64_t rowCount, const char* dataLabel) {
  // A request for every sample has no length of its own (size() is 0), so it passes whatever
  // rowCount is. A negative rowCount becomes a huge unsigned number and so matches no request.
  if (request.everySample() || static_cast<uint64_t>(rowCount) == request.size()) return;
  Refuse(Fault::row_count,
         "the %s has %lld rows (rowCount), but samples selects %zu sample%s: pass rowCount = %zu, or select %lld "
         "samples",
         dataLabel && *dataLabel ? dataLabel : "model data", static_cast<long long>(rowCount), request.size(),
         request.size() == 1 ? "" : "s", request.size(), static_cast<long long>(rowCount));
}

// Rows come back in the request's order, not the file's: with file IDs A, B, C, a request for C, A
// gives 2, 0. The ID list is consulted only for a request by ID, so the other two kinds work
// without one.
std::vector<uint32_t> ResolveSamples(const SampleRequest& request, uint32_t fileSamples, const SampleIdList& list) {
  std::vector<uint32_t> rows;
  if (request.kind() == SampleRequest::Kind::every) {
    rows.resize(fileSamples);
    for (uint32_t s = 0; s < fileSamples; ++s) rows[s] = s;
    return rows;
  }
  if (request.kind() == SampleRequest::Kind::indices) {
    const std::vector<double>& indices = request.indices();
    rows.resize(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
      const double x = indices[i];
      // Written as a negated range test so that NaN would be refused as well. Passing it also
      // guarantees that the conversion to uint32_t below is in range.
      if (!(x >= 1 && x <= static_cast<double>(fileSamples))) {
        Refuse(Fault::index_outside, "samples entry %zu is %.17g, outside 1..%u (the file's samples)", i + 1, x,
               fileSamples);
      }
      rows[i] = static_cast<uint32_t>(x) - 1;
    }
    return rows;
  }
  if (!list.ids) {
    Refuse(Fault::no_id_list, "samples gives sample IDs, but %s, so they cannot be matched: give 1-based indices instead",
           list.name.c_str());
  }
  const std::vector<std::string>& fileIds = *list.ids;
  // The loop below reads fileIds[s] for each s under fileSamples, so the lengths must agree before
  // it starts.
  if (fileIds.size() != fileSamples) {
    Refuse(Fault::id_list_length, "%s lists %zu sample IDs, but the file has %u samples, so IDs cannot be matched",
           list.name.c_str(), fileIds.size(), fileSamples);
  }
  std::unordered_map<std::string, uint32_t> sampleOf;
  sampleOf.reserve(fileSamples);
  for (uint32_t s = 0; s < fileSamples; ++s) {
    const auto placed = sampleOf.emplace(fileIds[s], s);
    // A repeat anywhere in the file's list is refused, even when the request does not name that
    // ID.
    if (!placed.second) {
      Refuse(Fault::id_list_repeats,
             "%s lists sample ID \"%s\" twice (samples %u and %u), so IDs cannot be matched: give 1-based indices "
             "instead",
             list.name.c_str(), fileIds[s].c_str(), placed.first->second + 1, s + 1);
    }
  }
  const std::vector<std::string>& ids = request.ids();
  rows.resize(ids.size());
  std::string unknown;
  size_t unknownCount = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const auto found = sampleOf.find(ids[i]);
    if (found != sampleOf.end()) {
      rows[i] = found->second;
      continue;
    }
    // The loop carries on after an unknown ID so that the message can give the full count. With
    // seven unknown IDs, five are quoted, ", ..." follows and the count says 7.
    if (unknownCount < kNamedUnknownIds) unknown += (unknownCount ? ", \"" : "\"") + ids[i] + "\"";
    ++unknownCount;
  }
  // An unknown ID leaves its row at 0, which is a real sample, so this must throw before rows is
  // returned.
  if (unknownCount) {
    const std::string against =
        list.matchedAgainst.empty() ? std::string() : " (IDs are matched against " + list.matchedAgainst + ")";
    Refuse(Fault::unknown_ids, "%zu of the %zu sample IDs in samples %s not in %s%s: %s%s", unknownCount, ids.size(),
           unknownCount == 1 ? "is" : "are", list.name.c_str(), against.c_str(), unknown.c_str(),
           unknownCount > kNamedUnknownIds ? ", ..." : "");
  }
  return rows;
}

}  // namespace sample_select
