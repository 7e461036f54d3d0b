// A data source: one working provider, cloned from a registered prototype and
// driven through the provider contract, with the host-side column, buffers and
// checkpoint strings that the provider fills.
#include "corvane.h"
#include "failure.h"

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
  std::string kind;
  int snpCheckpoint = -1;  // the checkpoint that names a result's columns, if any
  // The checkpoint strings of the rows of one loadRows call, one row after
  // another. Held here rather than on the stack, so that nothing is lost
  // whatever ends the call.
  std::vector<std::string> kept;
};

void finalize(SEXP ptr) {
  Source* source = static_cast<Source*>(R_ExternalPtrAddr(ptr));
  if (source) {
    R_ClearExternalPtr(ptr);
    delete source;
  }
}

// Raises `text` as a corvaneInputError of the R function that made the .Call.
// Only for use before any C++ object of the call exists: R's error unwinds
// with longjmp.
[[noreturn]] void raiseInputError(const char* text) {
  SEXP ns = PROTECT(R_FindNamespace(Rf_mkString("Corvane")));
  SEXP call = PROTECT(Rf_lang2(Rf_install("raiseInputError"), Rf_mkString(text)));
  Rf_eval(call, ns);
  UNPROTECT(2);
  Rf_error("%s", text);  // raiseInputError() does not return
}

Source* sourceOf(SEXP src) {
  if (TYPEOF(src) != EXTPTRSXP) raiseInputError("not a CorvaneSource");
  Source* source = static_cast<Source*>(R_ExternalPtrAddr(src));
  if (!source) raiseInputError("this data source is closed");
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
    throw LoadDataError(LoadDataInputError, sourceName + ": " + name + " must be one whole number from 0 to 2147483647, not " + given);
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
    throw LoadDataError(LoadDataInputError, name + ": rows must be whole numbers from 0, not a " + Rf_type2char(TYPEOF(rows)) +
                             " vector");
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
        throw LoadDataError(
            LoadDataDataError,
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

namespace {

// Kinds that name a file rather than a provider, and the provider that reads
// such files, for the message that refuses them.
struct FileKindHint {
  const char* kind;
  const char* provider;
};
const FileKindHint kFileKindHints[] = {{"bed", "pgen"}, {"bim", "pgen"}, {"fam", "pgen"}, {"pvar", "pgen"},
                                       {"psam", "pgen"}, {"plink", "pgen"}, {"bgi", "bgen"}};

std::string unknownKindMessage(const std::string& wanted) {
  std::string text = "dataSource: no data provider of kind '" + wanted + "' is registered (";
  if (registry().empty()) {
    text += "none is";
  } else {
    text += "registered kinds:";
    for (const Registration& reg : registry()) text += " \"" + reg.kind + "\"";
  }
  text += ")";
  for (const FileKindHint& hint : kFileKindHints) {
    if (wanted == hint.kind) text += std::string("; .") + hint.kind + " files are read by \"" + hint.provider + "\"";
  }
  return text;
}

LoadDataProviderBase* prototypeOf(const std::string& wanted) {
  for (Registration& reg : registry()) {
    if (reg.kind == wanted) return reg.prototype.get();
  }
  return wanted == kProbeKind ? probePrototype() : nullptr;
}

std::vector<std::string> stringsOf(SEXP x) {
  std::vector<std::string> out;
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) out.push_back(R_CHAR(STRING_ELT(x, i)));
  return out;
}

// The settings of a data source, read from R before anything is made.
struct Settings {
  std::string kind;
  std::string name;
  std::string label;
  bool numeric = true;
  bool checkpoint = true;
  std::vector<std::string> levels;
  std::vector<std::string> hostCheckpoints;
};

// Makes the source: clones the provider, initialises it with `options`, and
// lays out the host's columns and buffers for `rows` rows and `ncol` data columns.
std::unique_ptr<Source> buildSource(LoadDataProviderBase& prototype, const Settings& settings, SEXP options,
                                    int rows, int ncol) {
  std::unique_ptr<Source> source(new Source());
  source->kind = settings.kind;
  source->sourceName = settings.name;
  source->dataLabel = settings.label;
  source->numeric = settings.numeric;
  source->checkpoint = settings.checkpoint;
  source->levelLabels = settings.levels;
  source->checkpointNames = settings.hostCheckpoints;
  source->provider.reset(prototype.clone());
  LoadDataProviderBase& p = *source->provider;
  p.sourceName = source->sourceName.c_str();
  p.init(options);
  p.addCheckpointColumns(source->checkpointNames);
  // The host's own checkpoint columns keep their value; the provider's start empty.
  source->checkpointStrings.assign(source->checkpointNames.size(), "");
  for (size_t i = 0; i < settings.hostCheckpoints.size(); ++i) source->checkpointStrings[i] = "host";
  for (size_t k = 0; k < source->checkpointNames.size(); ++k) {
    if (source->checkpointNames[k] == "SNP") source->snpCheckpoint = static_cast<int>(k);
  }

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
  return source;
}

// What the pointer holds for the loads (see corvane_load_rows): the names of
// the checkpoints, the last R string of each, and (once the provider knows
// them) the row names of every result.
void holdForLoads(SEXP ptr, const Source& source) {
  const size_t ncp = source.checkpointNames.size();
  SEXP held = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP names = strings(source.checkpointNames.data(), ncp);
  MARK_NOT_MUTABLE(names);  // the names of every result's checkpoints
  SET_VECTOR_ELT(held, 0, names);
  SET_VECTOR_ELT(held, 1, Rf_allocVector(STRSXP, static_cast<R_xlen_t>(ncp)));  // blank strings
  R_SetExternalPtrProtected(ptr, held);
  UNPROTECT(1);
}

// The row names of every result: the provider's sample IDs, made into R
// strings once, when the provider first has them; NULL while it has none.
SEXP rowNamesOf(SEXP src, const Source& source) {
  SEXP held = R_ExternalPtrProtected(src);
  SEXP names = VECTOR_ELT(held, 2);
  const std::vector<std::string>& ids = source.provider->rowIds;
  if (names == R_NilValue && !ids.empty() && ids.size() == static_cast<size_t>(source.provider->rowCount)) {
    for (const std::string& id : ids) {
      if (!storable(id)) return R_NilValue;
    }
    names = strings(ids.data(), ids.size());
    MARK_NOT_MUTABLE(names);
    SET_VECTOR_ELT(held, 2, names);
  }
  return names;
}

// Names the rows of a loaded matrix by sample and its columns by the SNP
// checkpoint of each row loaded, where the source has them.
void nameValues(SEXP src, const Source& source, SEXP values, SEXP checkpoints, R_xlen_t n) {
  SEXP rowNames = rowNamesOf(src, source);
  SEXP colNames = R_NilValue;
  if (source.checkpoint && source.snpCheckpoint >= 0) {
    colNames = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
      SET_STRING_ELT(colNames, i, STRING_ELT(checkpoints, static_cast<R_xlen_t>(source.snpCheckpoint) * n + i));
    }
  } else {
    PROTECT(colNames);
  }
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

extern "C" SEXP corvane_data_source(SEXP kind, SEXP options, SEXP rowCount, SEXP numeric, SEXP levels, SEXP checkpoint,
                                    SEXP columns, SEXP sourceName, SEXP dataLabel, SEXP hostCheckpoints) {
  Settings settings;
  settings.kind = R_CHAR(STRING_ELT(kind, 0));
  LoadDataProviderBase* prototype = prototypeOf(settings.kind);
  if (!prototype) return failure(unknownKindMessage(settings.kind), LoadDataInputError);
  if (!isName(sourceName)) {
    return failure("dataSource: sourceName must be one string, not empty and not NA", LoadDataInputError);
  }
  settings.name = R_CHAR(STRING_ELT(sourceName, 0));
  if (!isName(dataLabel)) {
    return failure(settings.name + ": dataLabel must be one string, not empty and not NA", LoadDataInputError);
  }
  settings.label = R_CHAR(STRING_ELT(dataLabel, 0));
  settings.numeric = Rf_asLogical(numeric) == TRUE;
  settings.checkpoint = Rf_asLogical(checkpoint) == TRUE;

  // The pointer exists, with its finalizer, before the source does, so that it
  // owns the source from the moment it is made: an R allocation that fails
  // afterwards (and jumps out of this call) leaves the source to the finalizer.
  SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(ptr, finalize, TRUE);
  const bool ok = guarded([&] {
    settings.levels = stringsOf(levels);
    settings.hostCheckpoints = stringsOf(hostCheckpoints);
    const int rows = countSetting(rowCount, "rowCount", settings.name);
    const int ncol = countSetting(columns, "columns", settings.name);
    R_SetExternalPtrAddr(ptr, buildSource(*prototype, settings, options, rows, ncol).release());
  });
  if (!ok) {
    UNPROTECT(1);
    return failure();
  }
  holdForLoads(ptr, *static_cast<Source*>(R_ExternalPtrAddr(ptr)));
  UNPROTECT(1);
  return ptr;
}

extern "C" SEXP corvane_load_rows(SEXP src, SEXP rows, SEXP asMatrix, SEXP anyRowSexp) {
  Source* source = sourceOf(src);
  const bool anyRow = Rf_asLogical(anyRowSexp) == TRUE;
  if (anyRow && TYPEOF(rows) != INTSXP) raiseInputError("rows must be an integer vector");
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
  if (matrix) nameValues(src, *source, values, checkpoints, n);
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
      return failure(source->sourceName + ": the checkpoint " + source->checkpointNames[k] + " holds a NUL byte",
                     LoadDataDataError);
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

// The kind, path and rows of a source, for print(); NULL once it is closed.
extern "C" SEXP corvane_source_summary(SEXP src) {
  if (TYPEOF(src) != EXTPTRSXP || !R_ExternalPtrAddr(src)) return R_NilValue;
  const Source& source = *static_cast<Source*>(R_ExternalPtrAddr(src));
  const LoadDataProviderBase& p = *source.provider;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, Rf_mkString(source.kind.c_str()));
  SET_VECTOR_ELT(out, 1, storable(p.genotypePath) ? Rf_ScalarString(charOf(p.genotypePath)) : Rf_mkString(""));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(p.rowCount));
  UNPROTECT(1);
  return out;
}
