#include "frame/file_kind.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Extensions looked for beside a prefix, genotype files first.
const char* const kGenotypeExtensions[] = {".pgen", ".bed", ".bgen", ".vcf", ".vcf.gz", ".bcf"};
const char* const kCompanionExtensions[] = {".pvar", ".psam", ".bim", ".fam", ".bgi"};

// Bytes read to tell a file's kind: enough for every signature below and for
// a fair look at whether it is text.
const size_t kSniffBytes = 512;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool HasExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
}

std::string FilesBeside(const std::string& path) {
  std::vector<std::string> found;
  std::string genotype;
  for (const char* ext : kGenotypeExtensions) {
    if (Exists(path + ext)) {
      found.push_back(path + ext);
      if (genotype.empty()) genotype = path + ext;
    }
  }
  for (const char* ext : kCompanionExtensions) {
    if (Exists(path + ext)) found.push_back(path + ext);
  }
  if (found.empty()) return std::string();
  std::string list;
  for (size_t i = 0; i < found.size(); ++i) {
    if (i) list += i + 1 == found.size() ? " and " : ", ";
    list += found[i];
  }
  std::string clause = path + " does not exist, but " + list + (found.size() == 1 ? " lies" : " lie") +
                       " beside it: give the genotype file's whole name";
  if (!genotype.empty()) clause += ", such as " + genotype;
  return clause;
}

bool StartsWith(const std::string& head, const char* magic, size_t n) {
  return head.size() >= n && std::memcmp(head.data(), magic, n) == 0;
}

bool LooksLikeText(const std::string& head) {
  if (head.empty()) return false;
  for (unsigned char c : head) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string OtherFileClause(const std::string& path, const char* wanted) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return HasExtension(path) ? std::string() : FilesBeside(path);
  if (!S_ISREG(st.st_mode)) return std::string();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::string();
  std::string head(kSniffBytes, '\0');
  head.resize(std::fread(&head[0], 1, head.size(), f));
  std::fclose(f);
  const std::string not_wanted = std::string(", not a ") + wanted + " file";
  if (StartsWith(head, "SQLite format 3", 16)) {
    return path + " is a .bgi index (an SQLite database)" + not_wanted;
  }
  if (StartsWith(head, "##fileformat=VCF", 16)) return path + " looks like a VCF file" + not_wanted;
  if (StartsWith(head, "BCF\x02", 4)) return path + " looks like a BCF file" + not_wanted;
  if (StartsWith(head, "\x1f\x8b", 2)) {
    return path + " is gzip-compressed (a .vcf.gz or a BCF file, perhaps)" + not_wanted;
  }
  const bool wantPgen = std::strcmp(wanted, "BGEN") != 0;
  // A BGEN header block begins at byte 4 with its length, then the variant
  // and sample counts; its magic number "bgen" follows at byte 16.
  if (wantPgen && head.size() >= 20 && std::memcmp(head.data() + 16, "bgen", 4) == 0) {
    return path + " is a BGEN file" + not_wanted + ": read it with the \"bgen\" provider";
  }
  // PGEN files and PLINK 1 .bed files begin with the bytes 0x6c 0x1b.
  if (!wantPgen && StartsWith(head, "\x6c\x1b", 2)) {
    return path + " is a PGEN or .bed file" + not_wanted + ": read it with the \"pgen\" provider";
  }
  if (LooksLikeText(head)) return path + " is a text file" + not_wanted;
  return std::string();
}
