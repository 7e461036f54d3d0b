// A data source: one working provider, cloned from a registered prototype and
// driven through the provider contract, with the host-side column, buffers and
// checkpoint strings that the provider fills.
#include "corvane.h"

#include <climits>
#include <cstdio>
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
  // The checkpoint strings of the rows of one loadRows call, one row after
  // another. Held here rather than on the stack, so that nothing is lost
  // whatever ends the call.
  std::vector<std::string> kept;
};

// R errors unwind with longjmp, which skips C++ destructors. Every entry point
// therefore runs its C++ work inside `guarded`, which keeps the message here,
// outside any C++ frame; the entry point then returns the failure to its R
// wrapper (see failure()), which raises the R error once every C++ frame has
// unwound. R runs one call at a time on its thread, so one text serves all.
std::string& failureText() {
  static std::string text;
  return text;
}

template <class Work>
bool guarded(Work&& work) noexcept {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    try {
      failureText() = e.what();
    } catch (...) {
      failureText().clear();  // no room for the message: an empty one says "unknown" below
    }
  } catch (...) {
    failureText().clear();
  }
  if (failureText().empty()) failureText().assign("unknown C++ exception");
  return false;
}

// The pending failure as the result of a .Call: a string of class
// "corvaneFailure" that the R wrapper raises with stop(), whole, without the
// length limit that R puts on messages raised from C.
SEXP failure() {
  const std::string& text = failureText();
  SEXP out = PROTECT(Rf_ScalarString(Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_NATIVE)));
  Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("corvaneFailure"));
  UNPROTECT(1);
  return out;
}

SEXP failure(const std::string& text) {
  failureText() = text;
  return failure();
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

// Whether `text` can become an R string: no zero byte, and a length R can hold.
bool storable(const std::string& text) {
  return text.size() <= static_cast<size_t>(INT_MAX) && memchr(text.data(), 0, text.size()) == nullptr;
}

// Only for strings that are storable().
SEXP charOf(const std::string& text) { return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_NATIVE); }

// The string `text` as held by R, reusing `*last` when it holds the same
// bytes: a scan's checkpoints repeat from row to row (chromosome, alleles),
// and R would otherwise hash and look up each one again.
SEXP charReusing(const std::string& text, SEXP last) {
  if (static_cast<size_t>(LENGTH(last)) == text.size() && memcmp(R_CHAR(last), text.data(), text.size()) == 0) {
    return last;
  }
  return charOf(text);
}

SEXP strings(const std::string* first, size_t n) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(n)));
  for (size_t i = 0; i < n; ++i) SET_STRING_ELT(out, static_cast<R_xlen_t>(i), charOf(first[i]));
  UNPROTECT(1);
  return out;
}

// R's value `x` shown in a message: a number as R would print it closely enough.
std::string shown(SEXP x, R_xlen_t i) {
  if (TYPEOF(x) == INTSXP) {
    return INTEGER(x)[i] == NA_INTEGER ? "NA" : std::to_string(INTEGER(x)[i]);
  }
  const double v = REAL(x)[i];
  if (ISNA(v)) return "NA";
  if (ISNAN(v)) return "NaN";
  if (!R_FINITE(v)) return v > 0 ? "Inf" : "-Inf";
  char text[64];
  snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// Element i of the integer or double vector `x` as a whole number from 0 to
// `largest`, or false when it is not one (NA, NaN, negative, fractional, too large).
bool wholeNumber(SEXP x, R_xlen_t i, int largest, int* out) {
  if (TYPEOF(x) == INTSXP) {
    const int v = INTEGER(x)[i];
    if (v == NA_INTEGER || v < 0 || v > largest) return false;
    *out = v;
    return true;
  }
  const double v = REAL(x)[i];
  if (!(v >= 0 && v <= largest) || v != static_cast<double>(static_cast<int>(v))) return false;
  *out = static_cast<int>(v);
  return true;
}

bool isNumber(SEXP x) { return TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP; }

// One count of the host's settings (rowCount, columns): a single whole number from 0.
int countSetting(SEXP x, const char* name, const std::string& sourceName) {
  int value = 0;
  if (!isNumber(x) || Rf_xlength(x) != 1 || !wholeNumber(x, 0, INT_MAX, &value)) {
    const std::string given = !isNumber(x)         ? std::string("a ") + Rf_type2char(TYPEOF(x)) + " value"
                              : Rf_xlength(x) != 1 ? std::to_string(Rf_xlength(x)) + " values"
                                                   : shown(x, 0);
    throw std::runtime_error(sourceName + ": " + name + " must be one whole number from 0 to 2147483647, not " + given);
  }
  return value;
}

// A name setting (sourceName, dataLabel): one string, neither NA nor empty.
bool isName(SEXP x) {
  return TYPEOF(x) == STRSXP && Rf_xlength(x) == 1 && STRING_ELT(x, 0) != NA_STRING && R_CHAR(STRING_ELT(x, 0))[0] != 0;
}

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
    throw std::runtime_error(name + ": rows must be whole numbers from 0, not a " + Rf_type2char(TYPEOF(rows)) +
                             " vector");
  }
  if (Rf_xlength(rows) > INT_MAX) throw std::runtime_error(name + ": more than 2147483647 rows at once");
  for (R_xlen_t i = 0; i < Rf_xlength(rows); ++i) {
    int row = 0;
    if (!wholeNumber(rows, i, INT_MAX, &row)) {
      throw std::runtime_error(name + ": rows[" + std::to_string(i + 1) + "] is " + shown(rows, i) +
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
        throw std::runtime_error(
            source.sourceName + ": the checkpoint " + source.checkpointNames[k] + " of row " + std::to_string(row) +
            " of " + p.genotypePath +
            (value.size() > static_cast<size_t>(INT_MAX) ? " is too long for R" : " holds a NUL byte"));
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

}  // namespace

extern "C" SEXP corvane_data_source(SEXP kind, SEXP options, SEXP rowCount, SEXP numeric, SEXP levels, SEXP checkpoint,
                                    SEXP columns, SEXP sourceName, SEXP dataLabel, SEXP hostCheckpoints) {
  const char* wanted = R_CHAR(STRING_ELT(kind, 0));
  LoadDataProviderBase* prototype = nullptr;
  for (Registration& reg : registry()) {
    if (reg.kind == wanted) prototype = reg.prototype.get();
  }
  if (!prototype) Rf_error("no data provider of kind '%s' is registered", wanted);
  if (!isName(sourceName)) return failure("dataSource: sourceName must be one string, not empty and not NA");
  const char* name = R_CHAR(STRING_ELT(sourceName, 0));
  if (!isName(dataLabel)) {
    return failure(std::string(name) + ": dataLabel must be one string, not empty and not NA");
  }
  const char* label = R_CHAR(STRING_ELT(dataLabel, 0));

  Source* source = nullptr;
  const bool ok = guarded([&] {
    const int rows = countSetting(rowCount, "rowCount", name);
    const int ncol = countSetting(columns, "columns", name);
    source = new Source();
    source->sourceName = name;
    source->dataLabel = label;
    source->numeric = Rf_asLogical(numeric) == TRUE;
    source->checkpoint = Rf_asLogical(checkpoint) == TRUE;
    for (R_xlen_t i = 0; i < Rf_xlength(levels); ++i) {
      source->levelLabels.push_back(R_CHAR(STRING_ELT(levels, i)));
    }
    for (R_xlen_t i = 0; i < Rf_xlength(hostCheckpoints); ++i) {
      source->checkpointNames.push_back(R_CHAR(STRING_ELT(hostCheckpoints, i)));
    }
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
    // Not filled: the provider writes every value before the host reads one,
    // and refuses a row count that does not match its file before it writes
    // any. Loads lend entry 0 the host's result instead (see loadInto).
    const size_t width = source->numeric ? sizeof(double) : sizeof(int);
    for (int j = 0; j < ncol; ++j) {
      p.valueBuffers.push_back(new unsigned char[static_cast<size_t>(rows) * width + 1]);
    }
    p.dataLabel = source->dataLabel.c_str();
    p.rowCount = rows;
    p.hostColumns = &source->columns;
    p.checkpointWanted = source->checkpoint;
    p.checkpointStrings = &source->checkpointStrings;
  });
  if (!ok) {
    delete source;
    return failure();
  }
  // Held by the pointer for the loads (see heldOf): the names of the
  // checkpoints, and the last R string of each.
  const size_t ncp = source->checkpointNames.size();
  SEXP held = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = strings(source->checkpointNames.data(), ncp);
  MARK_NOT_MUTABLE(names);  // the names of every result's checkpoints
  SET_VECTOR_ELT(held, 0, names);
  SEXP last = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(ncp));  // blank strings
  SET_VECTOR_ELT(held, 1, last);
  SEXP ptr = PROTECT(R_MakeExternalPtr(source, R_NilValue, held));
  R_RegisterCFinalizerEx(ptr, finalize, TRUE);
  UNPROTECT(2);
  return ptr;
}

extern "C" SEXP corvane_load_rows(SEXP src, SEXP rows, SEXP asMatrix, SEXP anyRowSexp) {
  Source* source = sourceOf(src);
  const bool anyRow = Rf_asLogical(anyRowSexp) == TRUE;
  if (anyRow && TYPEOF(rows) != INTSXP) Rf_error("rows must be an integer vector");
  if (!anyRow && !guarded([&] { checkRows(*source, rows); })) return failure();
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
    SEXP names = VECTOR_ELT(held, 0);  // shared by every result; R marks it so
    SEXP last = VECTOR_ELT(held, 1);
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
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(result, 0, values);
  SET_VECTOR_ELT(result, 1, checkpoints);
  Rf_setAttrib(result, R_NamesSymbol, resultNames());
  UNPROTECT(3);
  return result;
}

extern "C" SEXP corvane_num_variants(SEXP src) {
  Source* source = sourceOf(src);
  int count = 0;
  if (!guarded([&] { count = source->provider->getNumVariants(); })) return failure();
  return Rf_ScalarInteger(count);
}

extern "C" SEXP corvane_open_count(SEXP src) { return Rf_ScalarInteger(sourceOf(src)->provider->openCount); }

extern "C" SEXP corvane_checkpoint_names(SEXP src) {
  Source* source = sourceOf(src);
  return strings(source->checkpointNames.data(), source->checkpointNames.size());
}

extern "C" SEXP corvane_checkpoint_strings(SEXP src) {
  Source* source = sourceOf(src);
  for (size_t k = 0; k < source->checkpointStrings.size(); ++k) {
    if (!storable(source->checkpointStrings[k])) {
      return failure(source->sourceName + ": the checkpoint " + source->checkpointNames[k] + " holds a NUL byte");
    }
  }
  SEXP out = PROTECT(strings(source->checkpointStrings.data(), source->checkpointStrings.size()));
  Rf_setAttrib(out, R_NamesSymbol, strings(source->checkpointNames.data(), source->checkpointNames.size()));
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
  for (int i = 0; i < n; ++i)
    source->provider->valueBuffers.insert(source->provider->valueBuffers.end(), perSet, nullptr);
  return R_NilValue;
}
