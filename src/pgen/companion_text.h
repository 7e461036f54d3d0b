// Reading and parsing the text files that lie beside a PGEN or .bed file: the
// sample list (.psam or .fam) and the variant list (.pvar or .bim). Free of R:
// each parser takes the file's whole text as bytes (a fuzzer's input will do),
// runs in time linear in its length, and asks an interrupt callback now and
// then whether to stop; the file access is plain POSIX. Every function that
// fails throws (throwFormatted) with a message that begins with the source name and
// names the file.
//
// Lines end in LF, CRLF or a lone CR (a file saved by an editor that writes
// classic Mac line ends); a last line without its line end counts. A UTF-8
// byte-order mark at the start of the text is skipped. Blank lines (nothing
// but spaces and tabs) are skipped but counted in line numbers. Fields are
// separated by runs of spaces and tabs.
#ifndef TARVEX_PGEN_COMPANION_TEXT_H
#define TARVEX_PGEN_COMPANION_TEXT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Who reads which file, for messages, and how to learn that the user wants to
// stop. `interrupted` may be null (never stop); it is asked after every MiB
// of text, and when it returns true the parser throws
// "<source>: interrupted while reading <path>".
struct CompanionText {
  const char* sourceName;
  const std::string& path;
  bool (*interrupted)();
};

// Refuses, before anything opens it, a path that exists but is not a regular
// file (a FIFO, device, directory or socket), which could block or give
// nonsense: "<source>: <path> is not a regular file". A path that does not
// exist passes; opening it reports that.
void RequireRegularFile(const char* sourceName, const std::string& path);

// A file's bytes, owned: `size` bytes at `data`.
struct CompanionBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  // A copy of `size` bytes at `data` (for callers that hold the text elsewhere).
  static CompanionBytes copy(const char* data, size_t size);
};

// The whole file `path`, read in one pass into a buffer sized from the
// file's length (a file that grows meanwhile is read to its end all the
// same). Refuses what RequireRegularFile refuses; "<source>: cannot open
// <path>: <reason>" and "<source>: cannot read <path>: <reason>".
CompanionBytes ReadCompanionFile(const char* sourceName, const std::string& path);

// The IDs of a sample list, one per sample in file order. A .psam names its
// IID column in a header line beginning "#FID" or "#IID"; without one, and
// in a .fam, the IID is the second column. Lines before the header that begin
// with "#" are skipped.
std::vector<std::string> ParseSampleIds(const CompanionText& file, const char* text, size_t size);

// The number of sample lines of a .fam (every nonblank line).
uint64_t CountSampleLines(const CompanionText& file, const char* text, size_t size);

// The five identity fields of every variant of a .pvar or .bim, in file order.
class VariantTable {
 public:
  enum Field { kSnp, kChr, kBp, kA1, kA2, kFieldCt };

  // Parses a .bim (CHR, SNP, cM, BP, A1, A2) or a .pvar: "##" lines, then a
  // "#CHROM" header naming the columns (CHROM, POS, ID, REF, ALT), or no
  // header and the .bim column order. A1 is the counted allele (the .bim's
  // fifth column, the .pvar's first ALT), A2 the other (sixth column, REF).
  // Replaces what the table held. The table keeps the input's storage.
  void parse(const CompanionText& file, CompanionBytes input);
  // Reads the file `path` whole and parses it, checking for R's interrupt
  // (defined with the file access in companion_files.cpp, which needs R).
  void read(const char* sourceName, const std::string& path);

  uint64_t size() const { return starts.size() - 1; }
  // Copies field f of variant v into out, reusing its storage.
  void assign(uint64_t v, Field f, std::string& out) const;

 private:
  // Each variant's line up to its last needed column: variant v's spans
  // [starts[v], starts[v + 1]). One offset per variant keeps a table of ten
  // million variants small; a field is found when it is asked for.
  CompanionBytes text;
  std::vector<uint64_t> starts{0};
  // The column of each Field in a line, from the header or the .bim order.
  uint64_t column[kFieldCt] = {1, 0, 3, 4, 5};
};

#endif
