/*
 * Turns the option's R value into a table from file sample to model row, in two stages. `read`
 * checks what can be judged without a file (type, NA, fractions, repeats) and stores either
 * indices or IDs; `mapRows` then checks those against one file's sample count and identifiers and
 * fills the table. `read` has to come first unless all samples are wanted, which is the state a
 * new object starts in. `mapRows` leaves the object unchanged, so it can be called again for
 * another opening.
 */
#define R_NO_REMAP
#include <Rinternals.h>

#include "bgen/sample_selection.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "frame/format.h"

namespace {

// How many unknown IDs a message names before it only counts them.
const size_t kNamedUnknownIds = 5;

// A C++ exception unwinds the vectors and maps in use; R's own error call would jump past their
// destructors.
[[noreturn]] void refuse(const std::string& text) { throw std::runtime_error(text); }

}  // namespace

void BgenSampleSelection::read(SEXP value) {
  std::vector<double> numbers;
  std::vector<std::string> ids;
  Kind chosen = Kind::every;
  const int type = TYPEOF(value);
  if (type == NILSXP) {
    chosen = Kind::every;
  } else if ((type == INTSXP || type == REALSXP) && !Rf_isFactor(value)) {
    chosen = Kind::indices;
    const R_xlen_t n = Rf_xlength(value);
    numbers.resize(static_cast<size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
      double x;
      if (type == INTSXP) {
        const int v = INTEGER(value)[i];
        // Tested before the conversion, since NA_INTEGER is an ordinary int that would become a
        // plain negative double.
        if (v == NA_INTEGER) refuse(string_snprintf("the samples option holds NA at position %lld", (long long)i + 1));
        x = v;
      } else {
        x = REAL(value)[i];
        // Catches both NA and NaN. Keeping them out also matters to the sort below, which needs
        // values that can be ordered.
        if (std::isnan(x)) refuse(string_snprintf("the samples option holds NA at position %lld", (long long)i + 1));
        // Infinities, zero and negative numbers pass here and are refused by the range test in
        // `mapRows`.
        if (std::isfinite(x) && std::floor(x) != x) {
          refuse(string_snprintf("the samples option holds %.17g at position %lld, which is not a whole number", x,
                                 (long long)i + 1));
        }
      }
      numbers[static_cast<size_t>(i)] = x;
    }
    // A sample listed twice: sort (value, position) pairs and compare neighbours.
    std::vector<std::pair<double, size_t>> order(numbers.size());
    // For c(7, 3, 7) the sorted pairs are (3,1), (7,0), (7,2), so the message gives positions 1
    // and 3.
    for (size_t i = 0; i < numbers.size(); ++i) order[i] = {numbers[i], i};
    std::sort(order.begin(), order.end());
    for (size_t i = 1; i < order.size(); ++i) {
      if (order[i].first == order[i - 1].first) {
        refuse(string_snprintf("the samples option lists sample %.17g twice (positions %zu and %zu)", order[i].first,
                               order[i - 1].second + 1, order[i].second + 1));
      }
    }
  } else if (type == STRSXP) {
    chosen = Kind::ids;
    const R_xlen_t n = Rf_xlength(value);
    ids.resize(static_cast<size_t>(n));
    std::unordered_map<std::string, size_t> seen;
    seen.reserve(static_cast<size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
      SEXP id = STRING_ELT(value, i);
      if (id == NA_STRING) refuse(string_snprintf("the samples option holds NA at position %lld", (long long)i + 1));
      std::string text(R_CHAR(id), static_cast<size_t>(Rf_length(id)));
      // On a repeat, emplace inserts nothing and returns the earlier entry, whose value is the
      // first position.
      const auto placed = seen.emplace(text, static_cast<size_t>(i));
      if (!placed.second) {
        refuse(string_snprintf("the samples option lists sample ID \"%s\" twice (positions %zu and %lld)", text.c_str(),
                               placed.first->second + 1, (long long)i + 1));
      }
      ids[static_cast<size_t>(i)].swap(text);
    }
  } else {
    // A factor is stored as integers, so its type name alone would mislead.
    refuse(
        string_snprintf("the samples option must be NULL, whole numbers (1-based sample indices) or sample IDs, "
                        "not %s",
                        Rf_isFactor(value) ? "a factor" : Rf_type2char(static_cast<SEXPTYPE>(type))));
  }
  // Nothing is stored until all checks have passed. The swaps also empty the list of the kind not
  // chosen.
  kind = chosen;
  indices.swap(numbers);
  names.swap(ids);
}

int BgenSampleSelection::size() const { return static_cast<int>(kind == Kind::ids ? names.size() : indices.size()); }

void BgenSampleSelection::mapRows(uint32_t fileSamples, const std::vector<std::string>* ids,
                                  std::vector<int32_t>* rows) const {
  rows->assign(fileSamples, -1);
  if (kind == Kind::every) {
    for (uint32_t i = 0; i < fileSamples; ++i) (*rows)[i] = static_cast<int32_t>(i);
    return;
  }
  if (kind == Kind::indices) {
    for (size_t i = 0; i < indices.size(); ++i) {
      const double x = indices[i];
      // Written as a negated range so that NaN would fail too. The cast below relies on it. With 4
      // file samples, c(3, 1) gives the table 1, -1, 0, -1.
      if (!(x >= 1 && x <= static_cast<double>(fileSamples))) {
        refuse(string_snprintf("the samples option holds %.17g at position %zu, outside 1..%u (the file's samples)", x,
                               i + 1, fileSamples));
      }
      (*rows)[static_cast<size_t>(x) - 1] = static_cast<int32_t>(i);
    }
    return;
  }
  if (!ids) refuse("the file has no sample identifier block, so samples cannot be chosen by ID");
  // The loop below reads one ID for each file sample, so the sizes must agree.
  if (ids->size() != fileSamples) {
    refuse(
        string_snprintf("the sample identifier block lists %zu IDs for %u samples, so samples cannot be chosen by ID",
                        ids->size(), fileSamples));
  }
  std::unordered_map<std::string, uint32_t> sampleOf;
  sampleOf.reserve(fileSamples);
  for (uint32_t i = 0; i < fileSamples; ++i) {
    const auto placed = sampleOf.emplace((*ids)[i], i);
    // Refused even if the repeated ID was not asked for.
    if (!placed.second) {
      refuse(
          string_snprintf("the sample identifier block lists \"%s\" twice (samples %u and %u), so samples cannot "
                          "be chosen by ID",
                          (*ids)[i].c_str(), placed.first->second + 1, i + 1));
    }
  }
  std::string unknown;
  size_t unknownCount = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const auto found = sampleOf.find(names[i]);
    // The loop goes on after a miss so that the final count covers them all.
    if (found == sampleOf.end()) {
      if (unknownCount < kNamedUnknownIds) unknown += (unknownCount ? ", \"" : "\"") + names[i] + "\"";
      ++unknownCount;
      continue;
    }
    (*rows)[found->second] = static_cast<int32_t>(i);
  }
  if (unknownCount) {
    refuse(string_snprintf("%zu of the %zu sample IDs in the samples option %s not in the file: %s%s", unknownCount,
                           names.size(), unknownCount == 1 ? "is" : "are", unknown.c_str(),
                           unknownCount > kNamedUnknownIds ? ", ..." : ""));
  }
}
