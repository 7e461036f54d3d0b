/*
 * Turns the R value in the "samples" slot into a SampleRequest, choosing by R type between indices
 * and IDs, and rethrows selection faults as provider errors. R_NO_REMAP must precede R's header,
 * or its short macro names such as length would rewrite C++ code.
 */
#define R_NO_REMAP
#include <Rinternals.h>

#include "frame/samples_option.h"

#include "frame/provider_error.h"

#include <string>
#include <vector>

using sample_select::SampleRequest;

SampleRequest ReadSamplesOption(SEXP options) {
  if (!Rf_isS4(options)) return SampleRequest();  // the path option has refused it already
  SEXP name = Rf_install("samples");
  // Asked first because R_do_slot raises an R error on a missing slot, which would jump across C++
  // frames.
  if (!R_has_slot(options, name)) return SampleRequest();
  SEXP value = R_do_slot(options, name);
  const int type = TYPEOF(value);
  if (type == NILSXP) return SampleRequest();
  // Must precede the integer branch: a factor is stored as integers, so its level codes would pass
  // for sample indices.
  if (Rf_isFactor(value)) SampleRequest::refuseType("factor", true);
  const size_t n = static_cast<size_t>(Rf_xlength(value));
  if (type == INTSXP || type == REALSXP) {
    std::vector<double> indices(n);
    for (size_t i = 0; i < n; ++i) {
      if (type == REALSXP) {
        indices[i] = REAL(value)[i];
      } else {
        const int k = INTEGER(value)[i];
        // R's integer NA is the smallest int, so without this it would arrive as index
        // -2147483648.
        indices[i] = k == NA_INTEGER ? R_NaReal : k;
      }
    }
    return SampleRequest::ofIndices(std::move(indices));
  }
  if (type == STRSXP) {
    std::vector<std::string> ids(n);
    std::vector<bool> missing(n, false);
    for (size_t i = 0; i < n; ++i) {
      SEXP id = STRING_ELT(value, static_cast<R_xlen_t>(i));
      if (id == NA_STRING) {
        // The ID stays empty and the flag alone marks it, which keeps a missing string apart from
        // a sample really named "NA".
        missing[i] = true;
        continue;
      }
      ids[i].assign(R_CHAR(id), static_cast<size_t>(Rf_length(id)));
    }
    return SampleRequest::ofIds(std::move(ids), missing);
  }
  SampleRequest::refuseType(Rf_type2char(static_cast<SEXPTYPE>(type)), false);
}

void throwSelectionError(const char* sourceName, const std::string& file,
                         const sample_select::SampleSelectionError& e) {
  using sample_select::Fault;
  // These two faults concern the file's own list of IDs; the rest come from what the caller asked
  // for.
  const bool fileFault = e.fault() == Fault::id_list_length || e.fault() == Fault::id_list_repeats;
  throwProviderError(fileFault ? LoadDataFileError : LoadDataInputError, sourceName, file, e.what());
}
