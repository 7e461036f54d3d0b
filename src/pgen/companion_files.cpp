#include "pgen/companion_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/provider_error.h"

namespace {

// The whole file as text.
std::string ReadWhole(const char* sourceName, const std::string& path) {
  RequireRegularFile(sourceName, path);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throwFormatted(LoadDataFileError, "%s: cannot open %s: %s", sourceName, path.c_str(), std::strerror(errno));
  std::string text;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) != 0) text.append(buf, got);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) throwFormatted(LoadDataFileError, "%s: cannot read %s: %s", sourceName, path.c_str(), std::strerror(err));
  return text;
}

// Walks the lines of a text (a last line without its newline included, a
// carriage return before the newline dropped), handing each nonblank one to
// `each` as (start, length, line number).
template <class Each>
void ForEachLine(const std::string& text, Each&& each) {
  size_t pos = 0;
  uint64_t lineNo = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    ++lineNo;
    size_t len = end - pos;
    if (len && text[pos + len - 1] == '\r') --len;
    if (text.find_first_not_of(" \t", pos) < pos + len) each(pos, len, lineNo);
    pos = end + 1;
  }
}

// The whitespace-separated fields of one line, as (start, length) pairs.
struct Fields {
  std::vector<std::pair<size_t, size_t>> at;
  void split(const std::string& text, size_t start, size_t len) {
    at.clear();
    size_t i = start;
    const size_t end = start + len;
    while (i < end) {
      while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
      const size_t from = i;
      while (i < end && text[i] != ' ' && text[i] != '\t') ++i;
      if (i > from) at.emplace_back(from, i - from);
    }
  }
  bool is(const std::string& text, size_t k, const char* word) const {
    return at[k].second == std::strlen(word) && text.compare(at[k].first, at[k].second, word) == 0;
  }
};

bool StartsWith(const std::string& text, size_t pos, size_t len, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return len >= n && text.compare(pos, n, prefix) == 0;
}

}  // namespace

bool IsBedPath(const std::string& genotypePath) {
  return genotypePath.size() >= 4 && genotypePath.compare(genotypePath.size() - 4, 4, ".bed") == 0;
}

std::string CompanionPath(const std::string& genotypePath, const char* ext) {
  const size_t slash = genotypePath.find_last_of("/\\");
  const size_t dot = genotypePath.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExt ? genotypePath.substr(0, dot) : genotypePath) + ext;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void RequireRegularFile(const char* sourceName, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throwFormatted(LoadDataFileError, "%s: %s is not a regular file", sourceName, path.c_str());
  }
}

std::vector<std::string> ReadSampleIds(const char* sourceName, const std::string& path) {
  const std::string text = ReadWhole(sourceName, path);
  std::vector<std::string> ids;
  Fields fields;
  size_t iidColumn = 1;  // .fam order: FID IID ...
  bool inHeader = true;  // header and comment lines come before the first sample
  ForEachLine(text, [&](size_t pos, size_t len, uint64_t lineNo) {
    if (inHeader && text[pos] == '#') {
      if (StartsWith(text, pos, len, "#FID") || StartsWith(text, pos, len, "#IID")) {
        fields.split(text, pos + 1, len - 1);
        size_t k = 0;
        while (k < fields.at.size() && !fields.is(text, k, "IID")) ++k;
        if (k == fields.at.size())
          throwFormatted(LoadDataFileError, "%s: the header of %s names no IID column", sourceName, path.c_str());
        iidColumn = k;
        inHeader = false;
      }
      return;
    }
    inHeader = false;
    fields.split(text, pos, len);
    if (fields.at.size() <= iidColumn) {
      throwFormatted(LoadDataFileError, "%s: line %llu of %s has no IID (column %u)", sourceName,
                     static_cast<unsigned long long>(lineNo), path.c_str(), static_cast<unsigned>(iidColumn + 1));
    }
    ids.emplace_back(text, fields.at[iidColumn].first, fields.at[iidColumn].second);
  });
  return ids;
}

uint32_t CountFamSamples(const char* sourceName, const std::string& path) {
  const std::string text = ReadWhole(sourceName, path);
  uint64_t count = 0;
  ForEachLine(text, [&](size_t, size_t, uint64_t) { ++count; });
  if (count > 2147483646)
    throwFormatted(LoadDataFileError, "%s: %s lists more samples than a .bed can hold", sourceName, path.c_str());
  return static_cast<uint32_t>(count);
}

void VariantTable::read(const char* sourceName, const std::string& path) {
  const std::string input = ReadWhole(sourceName, path);
  text.clear();
  starts.assign(1, 0);
  // Column of SNP, CHR, BP, A1, A2; .bim order unless a header says otherwise.
  size_t column[kFieldCt] = {1, 0, 3, 4, 5};
  bool inHeader = true;
  Fields fields;
  ForEachLine(input, [&](size_t pos, size_t len, uint64_t lineNo) {
    if (inHeader && input[pos] == '#') {
      if (StartsWith(input, pos, len, "#CHROM")) {
        fields.split(input, pos + 1, len - 1);
        const char* names[kFieldCt] = {"ID", "CHROM", "POS", "ALT", "REF"};
        for (int f = 0; f < kFieldCt; ++f) {
          size_t k = 0;
          while (k < fields.at.size() && !fields.is(input, k, names[f])) ++k;
          if (k == fields.at.size()) {
            throwFormatted(LoadDataFileError, "%s: the header of %s names no %s column", sourceName, path.c_str(),
                           names[f]);
          }
          column[f] = k;
        }
        inHeader = false;
      } else if (!StartsWith(input, pos, len, "##")) {
        throwFormatted(LoadDataFileError, "%s: line %llu of %s is neither a \"##\" line nor the \"#CHROM\" header",
                       sourceName, static_cast<unsigned long long>(lineNo), path.c_str());
      }
      return;
    }
    inHeader = false;
    fields.split(input, pos, len);
    for (int f = 0; f < kFieldCt; ++f) {
      if (fields.at.size() <= column[f]) {
        throwFormatted(LoadDataFileError, "%s: line %llu of %s has %u columns; the variant's columns need %u",
                       sourceName, static_cast<unsigned long long>(lineNo), path.c_str(),
                       static_cast<unsigned>(fields.at.size()), static_cast<unsigned>(column[f] + 1));
      }
      size_t from = fields.at[column[f]].first;
      size_t n = fields.at[column[f]].second;
      if (f == kA1) {  // a .pvar's ALT may list several; a .bim allele holds no comma
        const size_t comma = input.find(',', from);
        if (comma < from + n) n = comma - from;
      }
      text.append(input, from, n);
      starts.push_back(text.size());
    }
  });
}
