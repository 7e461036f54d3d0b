// The text files that lie beside a PGEN or .bed file: the sample list (.psam
// or .fam) and the variant list (.pvar or .bim). They are read whole, once, at
// opening; nothing here is used per variant. Every function that fails throws
// a file error (throwFormatted) with a message that begins with the source
// name and names the file.
#ifndef TARVEX_PGEN_COMPANION_FILES_H
#define TARVEX_PGEN_COMPANION_FILES_H

#include <cstdint>
#include <string>
#include <vector>

// True when the genotype file is a PLINK 1 .bed by its name (ends in ".bed"):
// its companions are the .fam and the .bim.
bool IsBedPath(const std::string& genotypePath);

// The genotype path with its extension (".pgen", ".bed" or whatever follows
// the last '.' of the file name; nothing when there is none) replaced by `ext`.
std::string CompanionPath(const std::string& genotypePath, const char* ext);

// True when something of that name exists (of any type).
bool PathExists(const std::string& path);

// Refuses, before anything opens it, a path that exists but is not a regular
// file (a FIFO, device, directory or socket), which could block or give
// nonsense: "<source>: <path> is not a regular file". A path that does not
// exist passes; opening it reports that.
void RequireRegularFile(const char* sourceName, const std::string& path);

// The IDs of a sample list, one per sample in file order. A .psam names its
// IID column in a header line beginning "#FID" or "#IID"; without one, and
// in a .fam, the IID is the second column. Lines before the header that begin
// with "#" are skipped.
std::vector<std::string> ReadSampleIds(const char* sourceName, const std::string& path);

// The number of sample lines of a .fam (every nonblank line).
uint32_t CountFamSamples(const char* sourceName, const std::string& path);

// The five identity fields of every variant of a .pvar or .bim, in file order.
class VariantTable {
 public:
  enum Field { kSnp, kChr, kBp, kA1, kA2, kFieldCt };

  // Reads a .bim (CHR, SNP, cM, BP, A1, A2) or a .pvar: "##" lines, then a
  // "#CHROM" header naming the columns (CHROM, POS, ID, REF, ALT), or no
  // header and the .bim column order. A1 is the counted allele (the .bim's
  // fifth column, the .pvar's first ALT), A2 the other (sixth column, REF).
  void read(const char* sourceName, const std::string& path);

  uint64_t size() const { return (starts.size() - 1) / kFieldCt; }
  // Copies field f of variant v into out, reusing its storage.
  void assign(uint64_t v, Field f, std::string& out) const {
    const uint64_t k = v * kFieldCt + f;
    out.assign(text.data() + starts[k], starts[k + 1] - starts[k]);
  }

 private:
  std::string text;                 // every field, back to back
  std::vector<uint64_t> starts{0};  // field k spans [starts[k], starts[k + 1])
};

#endif
