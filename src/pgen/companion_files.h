// The text files that lie beside a PGEN or .bed file: the sample list (.psam
// or .fam) and the variant list (.pvar or .bim). They are read whole, once, at
// opening; nothing here is used per variant. Every function that fails throws
// (throwFormatted) with a message that begins with the source name and names the file.
// The parsing itself, free of R, is in companion_text.h; this file reads the
// files and checks for R's interrupt while they are parsed.
#ifndef TARVEX_PGEN_COMPANION_FILES_H
#define TARVEX_PGEN_COMPANION_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "pgen/companion_text.h"

// True when the genotype file is a PLINK 1 .bed by its name (ends in ".bed"):
// its companions are the .fam and the .bim.
bool IsBedPath(const std::string& genotypePath);

// The genotype path with its extension (".pgen", ".bed" or whatever follows
// the last '.' of the file name; nothing when there is none) replaced by `ext`.
std::string CompanionPath(const std::string& genotypePath, const char* ext);

// True when something of that name exists (of any type).
bool PathExists(const std::string& path);

// The IDs of a sample list (ParseSampleIds in companion_text.h), read from
// the file whole; R's interrupt is checked while it is parsed.
std::vector<std::string> ReadSampleIds(const char* sourceName, const std::string& path);

// The number of sample lines of a .fam (every nonblank line); refuses a file
// of more lines than a .bed can hold samples.
uint32_t CountFamSamples(const char* sourceName, const std::string& path);

#endif
