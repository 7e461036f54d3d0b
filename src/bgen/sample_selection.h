// The "samples" option of the "bgen" provider: which of the file's samples
// fill the model's rows, and in what order. Read from R once, in init; turned
// into a row for each of the file's samples once per opening, so that the
// per-variant path only looks rows up.
#ifndef TARVEX_BGEN_SAMPLE_SELECTION_H
#define TARVEX_BGEN_SAMPLE_SELECTION_H

#include <cstdint>
#include <string>
#include <vector>

// R's object handle, declared as R's headers declare it.
typedef struct SEXPREC* SEXP;

class BgenSampleSelection {
 public:
  // Reads the option's value: NULL (every sample, in file order), whole
  // numbers (1-based indices into the file's samples) or a character vector
  // of sample IDs. Throws std::runtime_error, whose text says what is wrong
  // without naming the source or the file, for any other type (factors and
  // logicals included), NA, a fractional number and a sample or ID listed
  // twice; the selection is then unchanged.
  void read(SEXP value);

  // True when every sample is wanted, in file order (the option was NULL).
  bool everySample() const { return kind == Kind::every; }
  bool byId() const { return kind == Kind::ids; }
  // Number of samples selected; meaningful unless everySample().
  int size() const;

  // Fills `rows` with one entry per file sample: the model row it goes to, or
  // -1 when it is not selected. `ids` is the file's sample identifier block,
  // or null when the file has none. Throws std::runtime_error (text as for
  // read) for an index outside 1..fileSamples, IDs without an identifier
  // block, an identifier block that does not list fileSamples IDs or lists
  // one twice, and IDs that are not in the file (naming up to five of them
  // and counting all). Storage is reused from call to call.
  void mapRows(uint32_t fileSamples, const std::vector<std::string>* ids, std::vector<int32_t>* rows) const;

 private:
  enum class Kind { every, indices, ids };
  Kind kind = Kind::every;
  std::vector<double> indices;  // 1-based, as given
  std::vector<std::string> names;
};

#endif
