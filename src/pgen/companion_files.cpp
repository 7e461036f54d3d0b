/*
 * Reads the text files beside a genotype file whole and hands their bytes to the parsers, along
 * with interruptPending so a long parse can be stopped.
 */
#include "pgen/companion_files.h"

#include <sys/stat.h>

#include "frame/provider_error.h"
#include "frame/interrupt.h"

bool IsBedPath(const std::string& genotypePath) {
  // The length test comes first because size() - 4 would wrap on a shorter path.
  return genotypePath.size() >= 4 && genotypePath.compare(genotypePath.size() - 4, 4, ".bed") == 0;
}

std::string CompanionPath(const std::string& genotypePath, const char* ext) {
  const size_t slash = genotypePath.find_last_of("/\\");
  const size_t dot = genotypePath.find_last_of('.');
  // A dot in a directory name or right after the slash starts no extension: "a.b/c" (dot 1, slash
  // 3) stays whole.
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExt ? genotypePath.substr(0, dot) : genotypePath) + ext;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ReadSampleIds(const char* sourceName, const std::string& path) {
  const CompanionBytes text = ReadCompanionFile(sourceName, path);
  return ParseSampleIds(CompanionText{sourceName, path, interruptPending}, text.data.get(), text.size);
}

uint32_t CountFamSamples(const char* sourceName, const std::string& path) {
  const CompanionBytes text = ReadCompanionFile(sourceName, path);
  const uint64_t count =
      CountSampleLines(CompanionText{sourceName, path, interruptPending}, text.data.get(), text.size);
  // Checked while still 64 bits wide, so the cast cannot wrap.
  if (count > 2147483646) throwFormatted(LoadDataFileError, "%s: %s lists more samples than a .bed can hold", sourceName, path.c_str());
  return static_cast<uint32_t>(count);
}

void VariantTable::read(const char* sourceName, const std::string& path) {
  // parse takes the buffer over and packs the kept lines within it.
  parse(CompanionText{sourceName, path, interruptPending}, ReadCompanionFile(sourceName, path));
}
