// The data-loading interface between Corvane and the packages that add data
// providers to it. Host and providers compile this one declaration, so that
// the record they share has one layout; a provider package takes it with
// `LinkingTo: Corvane` and registers prototypes through the C-callable
// "AddLoadDataProvider" (see AddLoadDataProviderFn).
//
// Calling order for one provider: clone(); set sourceName; init(options);
// addCheckpointColumns(names); fill the fields marked "host" below; then
// loadRowImpl(row) once per variant, rows counted from 0. After each call the
// host reads hostColumns[targetColumns[j]].valueArray and, when
// checkpointWanted, checkpointStrings from the provider's checkpoint index on.
#ifndef CORVANE_DATA_PROVIDERS_H
#define CORVANE_DATA_PROVIDERS_H

#include <stdexcept>
#include <string>
#include <vector>

// R's object handle, declared as R's own headers declare it, so that this
// header does not pull R's macros into every file that includes it.
typedef struct SEXPREC* SEXP;

// The interface version a provider was built against; the host refuses others.
static const double LoadDataApiVersion = 0.3091921037994325;

// Type code of a numeric column (doubles); any other code is an ordinal column
// whose values are 32-bit level numbers (1 = first level; R's NA_integer = missing).
static const int LoadDataNumericType = 4;

// What a provider's failure is about, so that the host's callers can catch
// failures by kind: the files (missing, unreadable, of another kind), the
// caller's settings (options, rowCount, samples, rows), or the data inside a
// file (damaged, inconsistent). A provider throws LoadDataError with its kind;
// any other exception reaches the caller as a failure of no particular kind.
enum LoadDataErrorKind {
  LoadDataUnclassified = 0,
  LoadDataFileError = 1,
  LoadDataInputError = 2,
  LoadDataDataError = 3
};

class LoadDataError : public std::runtime_error {
 public:
  LoadDataError(LoadDataErrorKind kind_, const std::string& what) : std::runtime_error(what), errorKind(kind_) {}
  LoadDataErrorKind kind() const noexcept { return errorKind; }

 private:
  LoadDataErrorKind errorKind;
};

// One column of the host's model data.
struct HostColumn {
  std::string name;                      // host: the column's name
  int type = 0;                          // host: the column's type code
  void* valueArray = nullptr;            // provider: doubles or 32-bit levels, rowCount of them
  std::vector<std::string> levelLabels;  // host: the level labels of an ordinal column
};

class LoadDataProviderBase {
 public:
  const char* sourceName = nullptr;                       // host: every provider message begins with it and ": "
  const char* dataLabel = nullptr;                        // host: the name of the data being filled
  int rowCount = 0;                                       // host: samples; every value buffer holds this many values
  std::vector<HostColumn>* hostColumns = nullptr;         // host: owned by the host
  std::vector<int> targetColumns;                         // host: indices into hostColumns of the data columns
  std::vector<int> targetTypes;                           // host: type code of each data column
  bool checkpointWanted = false;                          // host: write checkpoint values on each load
  std::vector<std::string>* checkpointStrings = nullptr;  // host: one value per checkpoint name
  void* hostContext = nullptr;                            // host: the host's own bookkeeping; providers ignore it
  int nextRow = 0;                                        // provider: the row an open stream stands at
  int openCount = 0;                                      // provider: raised once per opening of the file
  std::string genotypePath;                               // provider: the file path from the options
  std::string pathTail;                                   // provider: genotypePath after its last '/' or '\'
  // host fills, base releases: entry s * targetColumns.size() + j is data column
  // j's buffer in buffer set s, allocated as `new unsigned char[rowCount * width]`
  // (width 8 for numeric, 4 for ordinal) so that one delete[] form fits all.
  // The buffers are not zero-filled. For the length of one loadRowImpl call
  // the host may point an entry of set 0 at room of its own (the column of its
  // result), and puts its buffer back afterwards: a provider takes the pointer
  // anew in every call and keeps none across calls.
  std::vector<void*> valueBuffers;
  // provider: the sample ID of each row, rowCount of them, once the provider
  // knows them (at the latest after the first loadRowImpl); empty when the file
  // lists no samples. The host names its result's rows with them. Added last,
  // so that every field before it keeps its place.
  std::vector<std::string> rowIds;

  LoadDataProviderBase() = default;
  LoadDataProviderBase(const LoadDataProviderBase&) = delete;
  LoadDataProviderBase& operator=(const LoadDataProviderBase&) = delete;

  virtual void loadRowImpl(int row) = 0;
  virtual int getNumVariants() { return 0; }
  virtual const char* getName() = 0;
  virtual void init(SEXP options) = 0;
  virtual void addCheckpointColumns(std::vector<std::string>& names) { (void)names; }
  virtual LoadDataProviderBase* clone() = 0;
  // Derived providers release their open files first; then every non-null
  // value buffer goes, in list order.
  virtual ~LoadDataProviderBase() {
    for (void* buffer : valueBuffers) {
      delete[] static_cast<unsigned char*>(buffer);
    }
  }
};

// The host's registration routine: takes ownership of `prototype`.
typedef void (*AddLoadDataProviderFn)(double version, int baseSize, LoadDataProviderBase* prototype);

#endif
