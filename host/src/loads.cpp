// Loading rows of a data source: each straight into its column of the
// result, with the checkpoint strings beside them and the result's names.
#include "source.h"

#include "failure.h"
#include "r_values.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// Whether the user has asked R to stop (Ctrl-C). R's own check would jump
// out of the caller; at top level it only reports it.
bool interruptPending() { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

// Lends entry 0 of the provider's value buffers to the host's result while
// rows load, and gives the host's own buffer back however the loading ends,
// so that the base never releases R's memory and no column points into it.
class BufferLoan {
 public:
  explicit BufferLoan(LoadDataProviderBase& provider_) : provider(provider_) {
    if (!provider.valueBuffers.empty()) own = provider.valueBuffers[0];
  }
  ~BufferLoan() {
    if (!provider.valueBuffers.empty()) provider.valueBuffers[0] = own;
    if (provider.hostColumns && !provider.targetColumns.empty()) {
      (*provider.hostColumns)[static_cast<size_t>(provider.targetColumns[0])].valueArray = nullptr;
    }
  }
  void lend(void* target) {
    if (!provider.valueBuffers.empty()) provider.valueBuffers[0] = target;
  }
  BufferLoan(const BufferLoan&) = delete;
  BufferLoan& operator=(const BufferLoan&) = delete;

 private:
  LoadDataProviderBase& provider;
  void* own = nullptr;
};

// Refuses `rows` unless every element is a row number, before anything loads.
void checkRows(const Source& source, SEXP rows) {
  const std::string& name = source.sourceName;
  if (!isNumber(rows)) {
    throw LoadDataError(LoadDataInputError,
                        name + ": rows must be whole numbers from 0, not a " + Rf_type2char(TYPEOF(rows)) + " vector");
  }
  if (Rf_xlength(rows) > INT_MAX) throw LoadDataError(LoadDataInputError, name + ": more than 2147483647 rows at once");
  for (R_xlen_t i = 0; i < Rf_xlength(rows); ++i) {
    int row = 0;
    if (!wholeNumber(rows, i, INT_MAX, &row)) {
      throw LoadDataError(LoadDataInputError, name + ": rows[" + std::to_string(i + 1) + "] is " + shown(rows, i) +
                                                  ", not a row number (a whole number from 0)");
    }
  }
}

// Loads each of `rows` straight into its column of `out` (n columns of
// rowCount values of `width` bytes) and keeps the checkpoint strings in
// source.kept. Checks for an interrupt before each row.
// With `anyRow`, rows is an integer vector whose values go to the provider
// unchecked, as a host may pass any int.
void loadInto(Source& source, SEXP rows, bool anyRow, unsigned char* out, size_t width) {
  LoadDataProviderBase& p = *source.provider;
  const R_xlen_t n = Rf_xlength(rows);
  const size_t rowCount = static_cast<size_t>(p.rowCount);
  const size_t ncp = source.checkpointStrings.size();
  source.kept.clear();
  if (source.checkpoint) source.kept.reserve(static_cast<size_t>(n) * ncp);
  BufferLoan loan(p);
  for (R_xlen_t i = 0; i < n; ++i) {
    int row = anyRow ? INTEGER(rows)[i] : 0;
    if (!anyRow) (void)wholeNumber(rows, i, INT_MAX, &row);  // checked by checkRows
    if (interruptPending()) {
      throw std::runtime_error(source.sourceName + ": interrupted while loading " + p.genotypePath + " (" +
                               std::to_string(i) + " of " + std::to_string(n) + " rows loaded)");
    }
    unsigned char* target = out + static_cast<size_t>(i) * rowCount * width;
    // The provider checks its columns itself; a stale pointer must not pass
    // for this row's values.
    if (!p.targetColumns.empty()) (*p.hostColumns)[static_cast<size_t>(p.targetColumns[0])].valueArray = nullptr;
    if (rowCount > 0) loan.lend(target);
    p.loadRowImpl(row);
    if (p.targetColumns.empty()) throw std::runtime_error(source.sourceName + ": the data source has no data column");
    const HostColumn& column = (*p.hostColumns)[static_cast<size_t>(p.targetColumns[0])];
    if (!column.valueArray) {
      throw std::runtime_error(source.sourceName + ": the provider published no values for row " + std::to_string(row));
    }
    // A provider that publishes a buffer of its own is copied from.
    if (rowCount > 0 && column.valueArray != target) memcpy(target, column.valueArray, rowCount * width);
    if (!source.checkpoint) continue;
    for (size_t k = 0; k < ncp; ++k) {
      const std::string& value = source.checkpointStrings[k];
      if (!storable(value)) {
        throw LoadDataError(LoadDataDataError, source.sourceName + ": the checkpoint " + source.checkpointNames[k] +
                                                   " of row " + std::to_string(row) + " of " + p.genotypePath +
                                                   (value.size() > static_cast<size_t>(INT_MAX) ? " is too long for R"
                                                                                                : " holds a NUL byte"));
      }
      source.kept.push_back(value);
    }
  }
}

// Between loads the strings go, and their room too after a large chunk; a
// scan's small loads keep theirs, so that it allocates none row after row.
void releaseKept(Source& source) {
  if (source.kept.capacity() > 4096) {
    std::vector<std::string>().swap(source.kept);
  } else {
    source.kept.clear();
  }
}

// The names of every load's result, made once and kept for the session.
SEXP resultNames() {
  static SEXP names = nullptr;
  if (!names) {
    names = Rf_allocVector(STRSXP, 2);
    R_PreserveObject(names);
    SET_STRING_ELT(names, 0, Rf_mkChar("values"));
    SET_STRING_ELT(names, 1, Rf_mkChar("checkpoint"));
    MARK_NOT_MUTABLE(names);
  }
  return names;
}

// The row names of every result: the provider's sample IDs, made into R
// strings once, when the provider first has them; NULL while it has none.
SEXP rowNamesOf(SEXP src, const Source& source) {
  SEXP held = R_ExternalPtrProtected(src);
  SEXP names = VECTOR_ELT(held, kHeldRowNames);
  const std::vector<std::string>& ids = source.provider->rowIds;
  if (names == R_NilValue && !ids.empty() && ids.size() == static_cast<size_t>(source.provider->rowCount)) {
    for (const std::string& id : ids) {
      if (!storable(id)) return R_NilValue;
    }
    names = strings(ids.data(), ids.size());
    MARK_NOT_MUTABLE(names);
    SET_VECTOR_ELT(held, kHeldRowNames, names);
  }
  return names;
}

// Refuses names the caller gives that cannot name the result of `rows`:
// rowNames must be NULL or rowCount strings, variantNames NULL or strings
// that name every row asked for.
void checkGivenNames(const Source& source, SEXP rows, SEXP rowNames, SEXP variantNames) {
  const std::string& name = source.sourceName;
  if (rowNames != R_NilValue &&
      (TYPEOF(rowNames) != STRSXP || Rf_xlength(rowNames) != static_cast<R_xlen_t>(source.provider->rowCount))) {
    throw LoadDataError(LoadDataInputError, name + ": rowNames must be NULL or " +
                                                std::to_string(source.provider->rowCount) + " strings, one per row");
  }
  if (variantNames == R_NilValue) return;
  if (TYPEOF(variantNames) != STRSXP) {
    throw LoadDataError(LoadDataInputError, name + ": variantNames must be NULL or strings, one per variant");
  }
  for (R_xlen_t i = 0; i < Rf_xlength(rows); ++i) {
    int row = 0;
    (void)wholeNumber(rows, i, INT_MAX, &row);  // checked by checkRows
    if (row >= Rf_xlength(variantNames)) {
      throw LoadDataError(LoadDataInputError, name + ": variantNames holds " +
                                                  std::to_string(Rf_xlength(variantNames)) +
                                                  " names, so it does not name row " + std::to_string(row));
    }
  }
}

// The names of the columns of a load of `rows`: the given variant names of
// those rows, else their SNP checkpoints when the source has them, else NULL.
SEXP columnNames(const Source& source, SEXP rows, SEXP variantNames, SEXP checkpoints, R_xlen_t n) {
  if (variantNames != R_NilValue) {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
      int row = 0;
      (void)wholeNumber(rows, i, INT_MAX, &row);
      SET_STRING_ELT(out, i, STRING_ELT(variantNames, row));
    }
    UNPROTECT(1);
    return out;
  }
  if (!source.checkpoint || source.snpCheckpoint < 0) return R_NilValue;
  SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SET_STRING_ELT(out, i, STRING_ELT(checkpoints, static_cast<R_xlen_t>(source.snpCheckpoint) * n + i));
  }
  UNPROTECT(1);
  return out;
}

// Names the rows of a loaded matrix by the given names or the provider's
// samples, and its columns (see columnNames), where there are names.
void nameValues(SEXP src, const Source& source, SEXP values, SEXP checkpoints, SEXP rows, SEXP givenRowNames,
                SEXP variantNames) {
  const R_xlen_t n = Rf_xlength(rows);
  SEXP rowNames = givenRowNames != R_NilValue ? givenRowNames : rowNamesOf(src, source);
  SEXP colNames = PROTECT(columnNames(source, rows, variantNames, checkpoints, n));
  if (rowNames != R_NilValue || colNames != R_NilValue) {
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 0, rowNames);
    SET_VECTOR_ELT(dimnames, 1, colNames);
    Rf_setAttrib(values, R_DimNamesSymbol, dimnames);
    UNPROTECT(1);
  }
  UNPROTECT(1);
}

}  // namespace

extern "C" SEXP corvane_load_rows(SEXP src, SEXP rows, SEXP asMatrix, SEXP anyRowSexp, SEXP rowNames,
                                  SEXP variantNames) {
  Source* source = sourceOf(src);
  const bool anyRow = Rf_asLogical(anyRowSexp) == TRUE;
  if (anyRow && TYPEOF(rows) != INTSXP) raiseInputError("rows must be an integer vector");
  if (!anyRow && !guarded([&] {
        checkRows(*source, rows);
        checkGivenNames(*source, rows, rowNames, variantNames);
      })) {
    return failure();
  }
  const R_xlen_t n = Rf_xlength(rows);
  const bool matrix = Rf_asLogical(asMatrix) == TRUE;
  const int rowCount = source->provider->rowCount;
  SEXP values = PROTECT(matrix ? Rf_allocMatrix(source->numeric ? REALSXP : INTSXP, rowCount, static_cast<int>(n))
                               : Rf_allocVector(source->numeric ? REALSXP : INTSXP, rowCount));
  const size_t width = source->numeric ? sizeof(double) : sizeof(int);
  unsigned char* out = source->numeric ? reinterpret_cast<unsigned char*>(REAL(values))
                                       : reinterpret_cast<unsigned char*>(INTEGER(values));
  if (!guarded([&] { loadInto(*source, rows, anyRow, out, width); })) {
    UNPROTECT(1);
    releaseKept(*source);
    return failure();
  }
  SEXP checkpoints = R_NilValue;
  if (source->checkpoint) {
    const std::vector<std::string>& kept = source->kept;
    SEXP held = R_ExternalPtrProtected(src);
    SEXP names = VECTOR_ELT(held, kHeldCheckpointNames);  // shared by every result; R marks it so
    SEXP last = VECTOR_ELT(held, kHeldLastStrings);
    const size_t ncp = source->checkpointNames.size();
    // kept is row-major (one loaded row after another); R matrices are column-major.
    checkpoints = PROTECT(matrix ? Rf_allocMatrix(STRSXP, static_cast<int>(n), static_cast<int>(ncp))
                                 : Rf_allocVector(STRSXP, static_cast<R_xlen_t>(kept.size())));
    for (R_xlen_t i = 0; i < n; ++i) {
      for (size_t k = 0; k < ncp; ++k) {
        SEXP text = charReusing(kept[static_cast<size_t>(i) * ncp + k], STRING_ELT(last, static_cast<R_xlen_t>(k)));
        SET_STRING_ELT(checkpoints, static_cast<R_xlen_t>(k) * n + i, text);
        SET_STRING_ELT(last, static_cast<R_xlen_t>(k), text);
      }
    }
    if (matrix) {
      SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(dimnames, 1, names);
      Rf_setAttrib(checkpoints, R_DimNamesSymbol, dimnames);
      UNPROTECT(1);
    } else {
      Rf_setAttrib(checkpoints, R_NamesSymbol, names);
    }
    UNPROTECT(1);
  }
  releaseKept(*source);
  PROTECT(checkpoints);
  if (matrix) nameValues(src, *source, values, checkpoints, rows, rowNames, variantNames);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(result, 0, values);
  SET_VECTOR_ELT(result, 1, checkpoints);
  Rf_setAttrib(result, R_NamesSymbol, resultNames());
  UNPROTECT(3);
  return result;
}
