/*
 * Turns the selection slots of an R S4 options object into a VariantRequest, and reports a bad
 * selection as a provider error. ReadSelectionOptions runs the sample reader and then the variant
 * reader, so a sample fault is raised before the variant slots are looked at. Slot values are
 * checked for type before any element is read.
 */
#define R_NO_REMAP
#include <Rinternals.h>

#include "frame/variants_option.h"

#include <string>
#include <vector>

#include "frame/provider_error.h"
#include "frame/samples_option.h"
#include "util/format.h"

using variant_select::VariantRequest;

namespace {

// The slot's value, or NULL when the options have no such slot.
SEXP SlotOrNull(SEXP options, const char* name) {
  SEXP symbol = Rf_install(name);
  // R_do_slot raises an R error for an absent slot, which would jump past C++ destructors, so
  // presence is tested first.
  return R_has_slot(options, symbol) ? R_do_slot(options, symbol) : R_NilValue;
}

std::string Described(SEXP value) {
  // Tested before the type name, since a factor is stored as integers and would otherwise be
  // described as "integer".
  if (Rf_isFactor(value)) return "a factor";
  if (TYPEOF(value) == STRSXP) return string_snprintf("%lld texts", static_cast<long long>(Rf_xlength(value)));
  return Rf_type2char(static_cast<SEXPTYPE>(TYPEOF(value)));
}

}  // namespace

VariantRequest ReadVariantsOption(SEXP options) {
  if (!Rf_isS4(options)) return VariantRequest();
  SEXP region = SlotOrNull(options, "region");
  SEXP variants = SlotOrNull(options, "variants");
  if (region != R_NilValue && variants != R_NilValue) VariantRequest::refuseBoth();
  if (region != R_NilValue) {
    if (TYPEOF(region) != STRSXP || Rf_isFactor(region) || Rf_xlength(region) != 1) {
      VariantRequest::refuseType("region", Described(region));
    }
    SEXP text = STRING_ELT(region, 0);
    // NA_STRING is one particular object, so comparing pointers tells a missing value from the
    // literal text "NA".
    if (text == NA_STRING) VariantRequest::refuseType("region", "NA");
    return VariantRequest::ofRegion(std::string(R_CHAR(text), static_cast<size_t>(Rf_length(text))));
  }
  if (variants == R_NilValue) return VariantRequest();
  if (TYPEOF(variants) != STRSXP || Rf_isFactor(variants)) VariantRequest::refuseType("variants", Described(variants));
  const size_t n = static_cast<size_t>(Rf_xlength(variants));
  std::vector<std::string> ids(n);
  std::vector<bool> missing(n, false);
  for (size_t i = 0; i < n; ++i) {
    SEXP id = STRING_ELT(variants, static_cast<R_xlen_t>(i));
    if (id == NA_STRING) {
      // The ID stays empty and the flag marks it, keeping both vectors aligned with the R
      // positions.
      missing[i] = true;
      continue;
    }
    ids[i].assign(R_CHAR(id), static_cast<size_t>(Rf_length(id)));
  }
  // A zero-length character vector also arrives here, as an empty ID list, unlike NULL, which
  // returned the default request above.
  return VariantRequest::ofIds(std::move(ids), missing);
}

void throwVariantSelectionError(const char* sourceName, const std::string& file,
                                const variant_select::VariantSelectionError& e) {
  throwProviderError(LoadDataInputError, sourceName, file, e.what());
}

void ReadSelectionOptions(SEXP options, const char* sourceName, const std::string& file,
                          sample_select::SampleRequest* samples, variant_select::VariantRequest* variants) {
  *variants = VariantRequest();
  try {
    *samples = ReadSamplesOption(options);
  } catch (const sample_select::SampleSelectionError& e) {
    *samples = sample_select::SampleRequest();
    throwSelectionError(sourceName, file, e);
  }
  try {
    *variants = ReadVariantsOption(options);
  } catch (const variant_select::VariantSelectionError& e) {
    *variants = VariantRequest();
    throwVariantSelectionError(sourceName, file, e);
  }
}
