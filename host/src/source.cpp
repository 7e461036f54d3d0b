// Making, describing and closing data sources (see source.h).
#include "source.h"

#include "failure.h"
#include "r_values.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

void finalize(SEXP ptr) {
  Source* source = static_cast<Source*>(R_ExternalPtrAddr(ptr));
  if (source) {
    R_ClearExternalPtr(ptr);
    delete source;
  }
}

}  // namespace

Source* sourceOf(SEXP src) {
  if (TYPEOF(src) != EXTPTRSXP) raiseInputError("not a CorvaneSource");
  Source* source = static_cast<Source*>(R_ExternalPtrAddr(src));
  if (!source) raiseInputError("this data source is closed");
  return source;
}

namespace {

// Kinds that name a file rather than a provider, and the provider that reads
// such files, for the message that refuses them.
struct FileKindHint {
  const char* kind;
  const char* provider;
};
const FileKindHint kFileKindHints[] = {{"bed", "pgen"},  {"bim", "pgen"},   {"fam", "pgen"}, {"pvar", "pgen"},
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
std::unique_ptr<Source> buildSource(LoadDataProviderBase& prototype, const Settings& settings, SEXP options, int rows,
                                    int ncol) {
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

// Gives the pointer what it holds for the loads (see HeldSlot); the row
// names stay NULL until the provider has them.
void holdForLoads(SEXP ptr, const Source& source) {
  const size_t ncp = source.checkpointNames.size();
  SEXP held = PROTECT(Rf_allocVector(VECSXP, kHeldSlots));
  SEXP names = strings(source.checkpointNames.data(), ncp);
  MARK_NOT_MUTABLE(names);  // the names of every result's checkpoints
  SET_VECTOR_ELT(held, kHeldCheckpointNames, names);
  SET_VECTOR_ELT(held, kHeldLastStrings, Rf_allocVector(STRSXP, static_cast<R_xlen_t>(ncp)));  // blank strings
  R_SetExternalPtrProtected(ptr, held);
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
