// The sample and variant tables of a genotype file, read the way its provider
// reads them (the same readers), without decoding any genotypes: for
// genotypes(), which names its rows and columns before the first read.
// The readers' headers come before R's, whose macros would rewrite the
// standard library's declarations.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bgenio/view.hpp"
#include "db/connection.hpp"
#include "db/file_uri.hpp"
#include "pgen/companion_files.h"
#include "routines/call_guard.h"
#include "routines/routines.h"
#include "vcfio/vcf_error.h"
#include "vcfio/vcf_reader.h"

namespace {

const char kSource[] = "genotypes";

struct SampleList {
  uint64_t count = 0;
  bool named = false;
  std::vector<std::string> ids;
};

// A PGEN's samples are listed in its .psam (or a .fam), a .bed's in its .fam.
void readPgenSamples(const std::string& path, SampleList& out) {
  const bool bed = IsBedPath(path);
  for (const char* ext : {bed ? ".fam" : ".psam", bed ? ".psam" : ".fam"}) {
    const std::string list = CompanionPath(path, ext);
    if (!PathExists(list)) continue;
    out.ids = ReadSampleIds(kSource, list);
    out.count = out.ids.size();
    out.named = true;
    return;
  }
}

void readBgenSamples(const std::string& path, SampleList& out) {
  bgenio::View::UniquePtr view = bgenio::View::create(path);
  out.count = view->number_of_samples();
  out.named = view->has_sample_identifiers();
  if (out.named) out.ids = view->sample_identifiers();
}

// The reader's failure as one message naming the file and, for a record,
// the variant; `kind` becomes "data" for a record's fault, "file" for the
// file's (as the provider classes them).
[[noreturn]] void throwVcf(const vcfio::Error& e, const char*& kind) {
  kind = e.variant.empty() ? "file" : "data";
  throw std::runtime_error(e.file + ": " + (e.variant.empty() ? "" : e.variant + ": ") + e.reason());
}

// A VCF's samples are its header's.
void readVcfSamples(const std::string& path, SampleList& out, const char*& kind) {
  vcfio::Reader reader;
  try {
    reader.open(path, 1);
  } catch (const vcfio::Error& e) {
    throwVcf(e, kind);
  }
  out.ids = reader.sampleIds();
  out.count = out.ids.size();
  out.named = true;
}

// The variant table's columns; with positionsOnly, only chromosome and
// position are kept (a shard plan's need, a tenth of the memory at millions
// of variants).
struct VariantColumns {
  bool positionsOnly = false;
  std::vector<std::string> id, chromosome, effect, other;
  std::vector<int> position;
};

// A position as R's integer, NA when the text is not a whole number that fits.
int positionOf(const std::string& text) {
  if (text.empty()) return NA_INTEGER;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || v < 0 || v > INT_MAX) return NA_INTEGER;
  return static_cast<int>(v);
}

// The .pvar's first ALT or the .bed's first allele is the counted one (A1).
void readPgenVariants(const std::string& path, VariantColumns& out) {
  const bool bed = IsBedPath(path);
  std::string list;
  for (const char* ext : {bed ? ".bim" : ".pvar", bed ? ".pvar" : ".bim"}) {
    const std::string candidate = CompanionPath(path, ext);
    if (PathExists(candidate)) {
      list = candidate;
      break;
    }
  }
  if (list.empty()) return;
  VariantTable table;
  table.read(kSource, list);
  std::string field;
  for (uint64_t v = 0; v < table.size(); ++v) {
    table.assign(v, VariantTable::kChr, field);
    out.chromosome.push_back(field);
    table.assign(v, VariantTable::kBp, field);
    out.position.push_back(positionOf(field));
    if (out.positionsOnly) continue;
    table.assign(v, VariantTable::kSnp, field);
    out.id.push_back(field);
    table.assign(v, VariantTable::kA1, field);
    out.effect.push_back(field);
    table.assign(v, VariantTable::kA2, field);
    out.other.push_back(field);
  }
}

// The .bgi's rows in the order the provider's index query reads them; the
// counted allele is the variant's first (allele1).
void readBgenVariants(const std::string& index, VariantColumns& out) {
  db::Connection::UniquePtr connection =
      db::Connection::create(db::file_uri(db::absolute_path(index), "nolock=1"), "r");
  // Rows that share a chromosome and position are ordered further by ID and
  // alleles, which leaves the positions' sequence as it is.
  db::SQLStatement::UniquePtr rows = connection->get_statement(
      out.positionsOnly ? "SELECT NULL, chromosome, position FROM Variant ORDER BY chromosome, position"
                        : "SELECT rsid, chromosome, position, allele1, allele2 FROM Variant "
                          "ORDER BY chromosome, position, rsid, allele1, allele2");
  while (rows->step()) {
    out.chromosome.push_back(rows->is_null(1) ? std::string() : rows->get_column_string(1));
    out.position.push_back(rows->is_null(2) || !rows->is_integer(2) ? NA_INTEGER
                                                                    : positionOf(rows->get_column_string(2)));
    if (out.positionsOnly) continue;
    out.id.push_back(rows->is_null(0) ? std::string() : rows->get_column_string(0));
    out.effect.push_back(rows->is_null(3) ? std::string() : rows->get_column_string(3));
    out.other.push_back(rows->is_null(4) ? std::string() : rows->get_column_string(4));
  }
}

// The records in file order, named as the provider names them; the counted
// allele is the first ALT, the other REF. The reader loads a record's
// values with it, into one buffer sized at opening.
void readVcfVariants(const std::string& path, VariantColumns& out, const char*& kind) {
  vcfio::Reader reader;
  try {
    reader.open(path, 1);
    reader.selectSamples({});
    reader.chooseField(vcfio::Field::automatic, false);
    std::vector<double> values(reader.sampleIds().size());
    std::string snp, chr, alt, ref;
    int64_t bp = 0;
    double info = 0;
    vcfio::AlleleSums sums;
    while (reader.read(values.data(), nullptr, 0.0, 0, &sums)) {
      reader.describe(&snp, &chr, &bp, &alt, &ref, &info);
      out.chromosome.push_back(chr);
      out.position.push_back(bp >= 0 && bp <= INT_MAX ? static_cast<int>(bp) : NA_INTEGER);
      if (out.positionsOnly) continue;
      out.id.push_back(snp);
      out.effect.push_back(alt);
      out.other.push_back(ref);
    }
  } catch (const vcfio::Error& e) {
    throwVcf(e, kind);
  }
}

SEXP stringVector(const std::vector<std::string>& values) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i) {
    SET_STRING_ELT(out, static_cast<R_xlen_t>(i),
                   Rf_mkCharLenCE(values[i].data(), static_cast<int>(values[i].size()), CE_UTF8));
  }
  UNPROTECT(1);
  return out;
}

bool storable(const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    if (v.size() > static_cast<size_t>(INT_MAX) || v.find('\0') != std::string::npos) return false;
  }
  return true;
}

// A provider kind without table readers here: each kind that genotypes()
// opens needs its sample and variant readers added above.
RoutineFailure unknownKindFailure(const std::string& kind) {
  RoutineFailure failure;
  failure.text = std::string(kSource) + ": no sample and variant tables for provider kind '" + kind + "'";
  failure.kind = "input";
  return failure;
}

SEXP unknownKind(const std::string& kind) { return routineFailure(unknownKindFailure(kind)); }

}  // namespace

extern "C" SEXP tarvex_sample_ids(SEXP kind, SEXP path) {
  RoutineFailure failure;
  std::string k, p;
  if (!oneString(kind, "kind", k, failure) || !oneString(path, "path", p, failure)) return routineFailure(failure);
  SampleList samples;
  if (k != "pgen" && k != "bgen" && k != "vcf") return unknownKind(k);
  const char* vcfKind = nullptr;
  const bool ok = routineGuarded(failure, "data", [&] {
    if (k == "bgen") {
      readBgenSamples(p, samples);
    } else if (k == "vcf") {
      readVcfSamples(p, samples, vcfKind);
    } else {
      readPgenSamples(p, samples);
    }
  });
  if (!ok) {
    if (vcfKind) failure.kind = vcfKind;
    return routineFailure(failure);
  }
  if (!storable(samples.ids)) {
    failure.text = std::string(kSource) + ": a sample ID of " + p + " holds a NUL byte";
    failure.kind = "data";
    return routineFailure(failure);
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(static_cast<double>(samples.count)));
  SET_VECTOR_ELT(out, 1, samples.named ? stringVector(samples.ids) : R_NilValue);
  UNPROTECT(1);
  return out;
}

namespace {

// Reads the variant table of `path` (provider `kind`, BGEN through `index`)
// into v; on failure fills `failure` and returns false.
bool readVariants(SEXP kind, SEXP path, SEXP index, VariantColumns& v, RoutineFailure& failure) {
  std::string k, p, i;
  if (!oneString(kind, "kind", k, failure) || !oneString(path, "path", p, failure) ||
      !oneString(index, "index", i, failure)) {
    return false;
  }
  if (k != "pgen" && k != "bgen" && k != "vcf") {
    failure = unknownKindFailure(k);
    return false;
  }
  const char* vcfKind = nullptr;
  const bool ok = routineGuarded(failure, "data", [&] {
    if (k == "bgen") {
      readBgenVariants(i, v);
    } else if (k == "vcf") {
      readVcfVariants(p, v, vcfKind);
    } else {
      readPgenVariants(p, v);
    }
  });
  if (!ok) {
    if (vcfKind) failure.kind = vcfKind;
    return false;
  }
  const std::string& named = k == "bgen" ? i : p;
  for (const std::vector<std::string>* column : {&v.id, &v.chromosome, &v.effect, &v.other}) {
    if (!storable(*column)) {
      failure.text = std::string(kSource) + ": a variant field of " + named + " holds a NUL byte";
      failure.kind = "data";
      return false;
    }
  }
  return true;
}

SEXP positionVector(const std::vector<int>& position) {
  SEXP out = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(position.size())));
  for (size_t j = 0; j < position.size(); ++j) INTEGER(out)[j] = position[j];
  UNPROTECT(1);
  return out;
}

}  // namespace

extern "C" SEXP tarvex_variant_table(SEXP kind, SEXP path, SEXP index) {
  RoutineFailure failure;
  VariantColumns v;
  if (!readVariants(kind, path, index, v, failure)) return routineFailure(failure);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
  SET_VECTOR_ELT(out, 0, stringVector(v.id));
  SET_VECTOR_ELT(out, 1, stringVector(v.chromosome));
  SET_VECTOR_ELT(out, 2, positionVector(v.position));
  SET_VECTOR_ELT(out, 3, stringVector(v.effect));
  SET_VECTOR_ELT(out, 4, stringVector(v.other));
  UNPROTECT(1);
  return out;
}

extern "C" SEXP tarvex_variant_positions(SEXP kind, SEXP path, SEXP index) {
  RoutineFailure failure;
  VariantColumns v;
  v.positionsOnly = true;
  if (!readVariants(kind, path, index, v, failure)) return routineFailure(failure);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, stringVector(v.chromosome));
  SET_VECTOR_ELT(out, 1, positionVector(v.position));
  UNPROTECT(1);
  return out;
}
