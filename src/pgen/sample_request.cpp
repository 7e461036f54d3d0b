/*
 * Turns the user's sample selection into file rows in two stages. The first stage reads the R
 * value into kind plus either indices or ids, checking what can be judged without the file: type,
 * NA, whole numbers and repeats. The second stage, run once the sample count and ID list are
 * known, maps each entry to a 0-based file sample. Both stages keep the order in which entries
 * were given, so the selection also sets the row order. Entries are reported 1-based in messages,
 * as R counts them.
 */
#include "pgen/sample_request.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "frame/format.h"

#define R_NO_REMAP
#include <Rinternals.h>

void SampleRequest::read(const char* sourceName, const std::string& genotypePath, SEXP options) {
  try {
    readSlot(sourceName, options);
  } catch (const std::runtime_error& e) {
    // readSlot sets kind before it has checked the entries, so a failure partway would otherwise
    // leave kIds or kIndices standing over a partial list.
    kind = kAll;
    qzThrow("%s (selecting samples of %s)", e.what(), genotypePath.c_str());
  }
}

void SampleRequest::readSlot(const char* sourceName, SEXP options) {
  kind = kAll;
  indices.clear();
  ids.clear();
  if (!Rf_isS4(options)) return;  // requireFile has refused it already
  SEXP slot = Rf_install("samples");
  if (!R_has_slot(options, slot)) return;
  SEXP x = R_do_slot(options, slot);
  if (Rf_isNull(x)) return;
  const R_xlen_t n = Rf_xlength(x);
  // Must come before the type test: a factor is stored as integers, so its level codes would pass
  // as sample indices.
  if (Rf_inherits(x, "factor")) {
    qzThrow("%s: samples is a factor; give sample IDs as character (as.character) or indices as numbers", sourceName);
  }
  const int type = TYPEOF(x);
  if (type != INTSXP && type != REALSXP && type != STRSXP) {
    qzThrow("%s: samples must be NULL, whole numbers or sample IDs, not %s", sourceName, Rf_type2char(type));
  }
  if (n == 0) qzThrow("%s: samples selects no sample", sourceName);
  if (type == STRSXP) {
    kind = kIds;
    std::unordered_map<std::string, R_xlen_t> seen;
    for (R_xlen_t i = 0; i < n; ++i) {
      SEXP s = STRING_ELT(x, i);
      if (s == NA_STRING) qzThrow("%s: samples holds NA (entry %lld)", sourceName, static_cast<long long>(i) + 1);
      std::string id(R_CHAR(s));
      // emplace keeps the existing element when the ID is already there, so found.first->second is
      // still the position of the first occurrence.
      auto found = seen.emplace(id, i);
      if (!found.second) {
        qzThrow("%s: samples lists sample ID '%s' twice (entries %lld and %lld)", sourceName, id.c_str(),
                static_cast<long long>(found.first->second) + 1, static_cast<long long>(i) + 1);
      }
      ids.push_back(std::move(id));
    }
    return;
  }
  kind = kIndices;
  indices.reserve(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    double v;
    if (type == INTSXP) {
      const int k = INTEGER(x)[i];
      if (k == NA_INTEGER) qzThrow("%s: samples holds NA (entry %lld)", sourceName, static_cast<long long>(i) + 1);
      v = k;
    } else {
      v = REAL(x)[i];
      if (std::isnan(v)) qzThrow("%s: samples holds NA (entry %lld)", sourceName, static_cast<long long>(i) + 1);
      // Zero, negative and infinite values pass this test, since each equals its own floor; the
      // range check in resolve refuses them.
      if (v != std::floor(v)) {
        qzThrow("%s: samples entry %lld is %g, not a whole number", sourceName, static_cast<long long>(i) + 1, v);
      }
    }
    indices.push_back(v);
  }
  // Sorts a copy, because indices must keep the given order. Pairing each value with its position
  // puts equal values side by side, earlier entry first: 5, 2, 5 sorts to (2,1), (5,0), (5,2),
  // reported as sample 5 at entries 1 and 3.
  std::vector<std::pair<double, R_xlen_t>> sorted;
  sorted.reserve(indices.size());
  for (R_xlen_t i = 0; i < n; ++i) sorted.emplace_back(indices[static_cast<size_t>(i)], i);
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].first == sorted[i - 1].first) {
      qzThrow("%s: samples lists sample %.0f twice (entries %lld and %lld)", sourceName, sorted[i].first,
              static_cast<long long>(sorted[i - 1].second) + 1, static_cast<long long>(sorted[i].second) + 1);
    }
  }
}

std::vector<uint32_t> SampleRequest::resolve(const char* sourceName, const std::string& genotypePath,
                                             uint32_t fileSampleCt, const std::vector<std::string>& fileIds,
                                             bool haveIds, const std::string& idsPath) const {
  std::vector<uint32_t> rows;
  if (kind == kIndices) {
    rows.reserve(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
      const double v = indices[i];
      // Has to precede the cast below, which is undefined for a double that does not fit uint32_t.
      // With 100 samples, 1 becomes row 0 and 100 becomes row 99.
      if (!(v >= 1 && v <= fileSampleCt)) {
        qzThrow("%s: samples entry %llu is %.0f, outside 1..%u (the samples of %s)", sourceName,
                static_cast<unsigned long long>(i) + 1, v, fileSampleCt, genotypePath.c_str());
      }
      rows.push_back(static_cast<uint32_t>(v) - 1);
    }
    return rows;
  }
  if (!haveIds) {
    qzThrow("%s: samples gives sample IDs, but %s has no sample list beside it (%s does not exist)", sourceName,
            genotypePath.c_str(), idsPath.c_str());
  }
  // The loop below indexes fileIds up to fileSampleCt, so the lengths must agree first.
  if (fileIds.size() != fileSampleCt) {
    qzThrow("%s: %s lists %llu samples, but %s has %u", sourceName, idsPath.c_str(),
            static_cast<unsigned long long>(fileIds.size()), genotypePath.c_str(), fileSampleCt);
  }
  // Maps each file ID to its 0-based sample. A repeated ID fails even if it was not requested.
  std::unordered_map<std::string, uint32_t> where;
  where.reserve(fileIds.size());
  for (uint32_t s = 0; s < fileSampleCt; ++s) {
    auto found = where.emplace(fileIds[s], s);
    if (!found.second) {
      qzThrow("%s: %s lists sample ID '%s' twice (samples %u and %u), so IDs cannot select from it", sourceName,
              idsPath.c_str(), fileIds[s].c_str(), found.first->second + 1, s + 1);
    }
  }
  rows.reserve(ids.size());
  std::string missing;
  uint64_t missingCt = 0;
  for (const std::string& id : ids) {
    auto found = where.find(id);
    if (found != where.end()) {
      rows.push_back(found->second);
      continue;
    }
    // Counting goes on after the fifth name, so seven unknown IDs give a total of 7, five names
    // and a trailing ellipsis.
    if (++missingCt <= 5) missing += (missingCt > 1 ? ", '" : "'") + id + "'";
  }
  if (missingCt) {
    qzThrow("%s: %llu of the sample IDs in samples %s not in %s: %s%s", sourceName,
            static_cast<unsigned long long>(missingCt), missingCt == 1 ? "is" : "are", idsPath.c_str(), missing.c_str(),
            missingCt > 5 ? ", ..." : "");
  }
  return rows;
}
