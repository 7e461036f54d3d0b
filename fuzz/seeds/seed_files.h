// Small valid input files of every kind, made with the project's writers:
// the fuzzers' seed corpora and the fixtures of the truncation and
// corruption sweeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex_fuzz {

struct SeedFile {
  std::string name;             // file name in the corpus directory
  std::vector<uint8_t> prefix;  // the harness's leading option byte
  std::vector<uint8_t> body;    // the file itself
  bool sweep = false;           // part of the sweep fixtures

  std::vector<uint8_t> Input() const {
    std::vector<uint8_t> input = prefix;
    input.insert(input.end(), body.begin(), body.end());
    return input;
  }
};

// PGEN files in modes 0x02, 0x03, 0x04 and 0x10 (record-index layouts 0-12
// and 14, every record kind, LD-compressed records, dosage and phase tracks)
// and variant-major .bed files. with_large adds a variable-width file of
// 65537 variants (two vblocks).
std::vector<SeedFile> PgenSeeds(bool with_large);

// The other kinds are written through files in `scratch_dir`, which must exist.
// BGEN layouts 1 and 2, every compression, several bit widths, ploidies,
// phasing, allele counts and missing samples.
std::vector<SeedFile> BgenSeeds(const std::string& scratch_dir);
// Uncompressed layout-2 probability data of single variants.
std::vector<SeedFile> BgenV12Seeds(const std::string& scratch_dir);
// .bgi indexes of the harness's fixed BGEN file, intact and damaged.
std::vector<SeedFile> BgiSeeds(const std::string& scratch_dir);

// Sample lists (.psam with and without a header, .fam) and variant lists
// (.pvar with and without a header, several ALTs, .bim), each with the kind
// byte of FuzzCompanion; CRLF line ends, blank lines and a last line without
// its line end among them.
std::vector<SeedFile> CompanionSeeds();

}  // namespace tarvex_fuzz
