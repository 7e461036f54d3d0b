// A data source: one working provider, cloned from a registered prototype and
// driven through the provider contract, with the host-side column, buffers and
// checkpoint strings that the provider fills.
#include "corvane.h"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

struct Source {
  std::unique_ptr<LoadDataProviderBase> provider;
  std::vector<HostColumn> columns;
  std::vector<std::string> checkpointNames;
  std::vector<std::string> checkpointStrings;
  std::string sourceName;
  std::string dataLabel;
  bool numeric = true;
  bool checkpoint = true;
  std::vector<std::string> levelLabels;
};

// R errors unwind with longjmp, which skips C++ destructors. Every entry point
// therefore runs its C++ work inside this guard, keeps the message, and raises
// the R error only once nothing with a destructor is left on the stack.
struct Failure {
  char text[8192];
  bool failed = false;
  void set(const char* message) {
    snprintf(text, sizeof text, "%s", message);
    failed = true;
  }
};

template <class Work>
void guarded(Failure& failure, Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    failure.set(e.what());
  } catch (...) {
    failure.set("unknown C++ exception");
  }
}

void finalize(SEXP ptr) {
  Source* source = static_cast<Source*>(R_ExternalPtrAddr(ptr));
  if (source) {
    R_ClearExternalPtr(ptr);
    delete source;
  }
}

Source* sourceOf(SEXP src) {
  if (TYPEOF(src) != EXTPTRSXP) Rf_error("not a CorvaneSource");
  Source* source = static_cast<Source*>(R_ExternalPtrAddr(src));
  if (!source) Rf_error("this data source is closed");
  return source;
}

SEXP strings(const std::string* first, size_t n) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(n)));
  for (size_t i = 0; i < n; ++i) {
    SET_STRING_ELT(out, static_cast<R_xlen_t>(i),
                   Rf_mkCharLenCE(first[i].data(), static_cast<int>(first[i].size()), CE_NATIVE));
  }
  UNPROTECT(1);
  return out;
}

}  // namespace

extern "C" SEXP corvane_data_source(SEXP kind, SEXP options, SEXP rowCount, SEXP numeric,
                                    SEXP levels, SEXP checkpoint, SEXP columns, SEXP sourceName,
                                    SEXP dataLabel, SEXP hostCheckpoints) {
  const char* wanted = R_CHAR(STRING_ELT(kind, 0));
  LoadDataProviderBase* prototype = nullptr;
  for (Registration& reg : registry()) {
    if (reg.kind == wanted) prototype = reg.prototype.get();
  }
  if (!prototype) Rf_error("no data provider of kind '%s' is registered", wanted);
  const int rows = Rf_asInteger(rowCount);
  const int ncol = Rf_asInteger(columns);
  if (rows == NA_INTEGER || rows < 0) Rf_error("rowCount must be a count of samples");
  if (ncol == NA_INTEGER || ncol < 0) Rf_error("columns must be a count of columns");

  Source* source = new Source();
  source->sourceName = R_CHAR(STRING_ELT(sourceName, 0));
  source->dataLabel = R_CHAR(STRING_ELT(dataLabel, 0));
  source->numeric = Rf_asLogical(numeric) == TRUE;
  source->checkpoint = Rf_asLogical(checkpoint) == TRUE;
  for (R_xlen_t i = 0; i < Rf_xlength(levels); ++i) {
    source->levelLabels.push_back(R_CHAR(STRING_ELT(levels, i)));
  }
  for (R_xlen_t i = 0; i < Rf_xlength(hostCheckpoints); ++i) {
    source->checkpointNames.push_back(R_CHAR(STRING_ELT(hostCheckpoints, i)));
  }

  Failure failure;
  guarded(failure, [&] {
    source->provider.reset(prototype->clone());
    LoadDataProviderBase& p = *source->provider;
    p.sourceName = source->sourceName.c_str();
    p.init(options);
    p.addCheckpointColumns(source->checkpointNames);
    // The host's own checkpoint columns keep their value; the provider's start empty.
    source->checkpointStrings.assign(source->checkpointNames.size(), "");
    for (R_xlen_t i = 0; i < Rf_xlength(hostCheckpoints); ++i) source->checkpointStrings[i] = "host";

    // Column 0 is the host's own (the model's outcome); the data columns follow,
    // so that a provider must go through targetColumns to find its column.
    const int type = source->numeric ? LoadDataNumericType : 1;
    HostColumn outcome;
    outcome.name = "outcome";
    outcome.type = LoadDataNumericType;
    source->columns.push_back(outcome);
    for (int j = 0; j < ncol; ++j) {
      HostColumn column;
      column.name = "genotype" + std::to_string(j + 1);
      column.type = type;
      if (!source->numeric) column.levelLabels = source->levelLabels;
      source->columns.push_back(column);
      p.targetColumns.push_back(j + 1);
      p.targetTypes.push_back(type);
    }
    const size_t width = source->numeric ? sizeof(double) : sizeof(int);
    for (int j = 0; j < ncol; ++j) {
      unsigned char* buffer = new unsigned char[static_cast<size_t>(rows) * width + 1];
      memset(buffer, 0, static_cast<size_t>(rows) * width + 1);
      p.valueBuffers.push_back(buffer);
    }
    p.dataLabel = source->dataLabel.c_str();
    p.rowCount = rows;
    p.hostColumns = &source->columns;
    p.checkpointWanted = source->checkpoint;
    p.checkpointStrings = &source->checkpointStrings;
  });
  if (failure.failed) {
    delete source;
    Rf_error("%s", failure.text);
  }
  SEXP ptr = PROTECT(R_MakeExternalPtr(source, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(ptr, finalize, TRUE);
  UNPROTECT(1);
  return ptr;
}

extern "C" SEXP corvane_load_rows(SEXP src, SEXP rowsSexp, SEXP asMatrix) {
  Source* source = sourceOf(src);
  SEXP rows = PROTECT(Rf_coerceVector(rowsSexp, INTSXP));
  const R_xlen_t n = Rf_xlength(rows);
  const bool matrix = Rf_asLogical(asMatrix) == TRUE;
  LoadDataProviderBase& p = *source->provider;
  const R_xlen_t rowCount = p.rowCount;
  SEXP values = PROTECT(matrix ? Rf_allocMatrix(source->numeric ? REALSXP : INTSXP,
                                                static_cast<int>(rowCount), static_cast<int>(n))
                               : Rf_allocVector(source->numeric ? REALSXP : INTSXP, rowCount));
  const size_t width = source->numeric ? sizeof(double) : sizeof(int);
  unsigned char* out = source->numeric ? reinterpret_cast<unsigned char*>(REAL(values))
                                       : reinterpret_cast<unsigned char*>(INTEGER(values));
  const size_t ncp = source->checkpointStrings.size();
  std::vector<std::string>* kept = new std::vector<std::string>();
  Failure failure;
  guarded(failure, [&] {
    if (source->checkpoint) kept->reserve(static_cast<size_t>(n) * ncp);
    for (R_xlen_t i = 0; i < n; ++i) {
      const int row = INTEGER(rows)[i];
      if (row == NA_INTEGER) throw std::runtime_error("row must not be NA");
      p.loadRowImpl(row);
      if (p.targetColumns.empty()) throw std::runtime_error("the data source has no data column");
      const HostColumn& column = (*p.hostColumns)[static_cast<size_t>(p.targetColumns[0])];
      if (!column.valueArray) throw std::runtime_error("the provider published no values");
      if (rowCount > 0) {
        memcpy(out + static_cast<size_t>(i) * static_cast<size_t>(rowCount) * width,
               column.valueArray, static_cast<size_t>(rowCount) * width);
      }
      if (source->checkpoint) {
        kept->insert(kept->end(), source->checkpointStrings.begin(), source->checkpointStrings.end());
      }
    }
  });
  if (failure.failed) {
    delete kept;
    UNPROTECT(2);
    Rf_error("%s", failure.text);
  }
  SEXP checkpoints = R_NilValue;
  if (source->checkpoint) {
    checkpoints = PROTECT(strings(kept->data(), kept->size()));
    SEXP names = PROTECT(strings(source->checkpointNames.data(), source->checkpointNames.size()));
    if (matrix) {
      // kept is row-major (one loaded row after another); R matrices are column-major.
      SEXP byColumn = PROTECT(Rf_allocMatrix(STRSXP, static_cast<int>(n), static_cast<int>(ncp)));
      for (R_xlen_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < ncp; ++k) {
          SET_STRING_ELT(byColumn, static_cast<R_xlen_t>(k) * n + i,
                         STRING_ELT(checkpoints, i * static_cast<R_xlen_t>(ncp) + static_cast<R_xlen_t>(k)));
        }
      }
      SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
      SET_VECTOR_ELT(dimnames, 1, names);
      Rf_setAttrib(byColumn, R_DimNamesSymbol, dimnames);
      UNPROTECT(4);
      checkpoints = byColumn;
    } else {
      Rf_setAttrib(checkpoints, R_NamesSymbol, names);
      UNPROTECT(2);
    }
  }
  delete kept;
  PROTECT(checkpoints);
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(result, 0, values);
  SET_VECTOR_ELT(result, 1, checkpoints);
  SEXP resultNames = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(resultNames, 0, Rf_mkChar("values"));
  SET_STRING_ELT(resultNames, 1, Rf_mkChar("checkpoint"));
  Rf_setAttrib(result, R_NamesSymbol, resultNames);
  UNPROTECT(5);
  return result;
}

extern "C" SEXP corvane_num_variants(SEXP src) {
  Source* source = sourceOf(src);
  int count = 0;
  Failure failure;
  guarded(failure, [&] { count = source->provider->getNumVariants(); });
  if (failure.failed) Rf_error("%s", failure.text);
  return Rf_ScalarInteger(count);
}

extern "C" SEXP corvane_open_count(SEXP src) {
  return Rf_ScalarInteger(sourceOf(src)->provider->openCount);
}

extern "C" SEXP corvane_checkpoint_names(SEXP src) {
  Source* source = sourceOf(src);
  return strings(source->checkpointNames.data(), source->checkpointNames.size());
}

extern "C" SEXP corvane_checkpoint_strings(SEXP src) {
  Source* source = sourceOf(src);
  SEXP out = PROTECT(strings(source->checkpointStrings.data(), source->checkpointStrings.size()));
  Rf_setAttrib(out, R_NamesSymbol,
               strings(source->checkpointNames.data(), source->checkpointNames.size()));
  UNPROTECT(1);
  return out;
}

extern "C" SEXP corvane_close_source(SEXP src) {
  if (TYPEOF(src) == EXTPTRSXP) finalize(src);
  return R_NilValue;
}

// The base fields a host may read back, for tests of the provider contract.
extern "C" SEXP corvane_provider_fields(SEXP src) {
  Source* source = sourceOf(src);
  const LoadDataProviderBase& p = *source->provider;
  const char* names[] = {"genotypePath", "pathTail", "nextRow", "openCount", "valueBuffers"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
  SET_VECTOR_ELT(out, 0, Rf_mkString(p.genotypePath.c_str()));
  SET_VECTOR_ELT(out, 1, Rf_mkString(p.pathTail.c_str()));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(p.nextRow));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(p.openCount));
  SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(static_cast<int>(p.valueBuffers.size())));
  SEXP outNames = PROTECT(Rf_allocVector(STRSXP, 5));
  for (int i = 0; i < 5; ++i) SET_STRING_ELT(outNames, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, outNames);
  UNPROTECT(2);
  return out;
}

// Appends `count` empty buffer sets (null entries), which destruction must skip.
extern "C" SEXP corvane_add_null_buffers(SEXP src, SEXP count) {
  Source* source = sourceOf(src);
  const int n = Rf_asInteger(count);
  const size_t perSet = source->provider->targetColumns.size();
  for (int i = 0; i < n; ++i) source->provider->valueBuffers.insert(source->provider->valueBuffers.end(), perSet, nullptr);
  return R_NilValue;
}
