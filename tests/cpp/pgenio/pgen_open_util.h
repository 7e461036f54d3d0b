// Test helpers: temporary files, and a file opened through the library's
// PgenFileStruct, whole or step by step.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "pgenio/pgenio_internal.h"
#include "writers/pgen/pgen_writer.h"

namespace pgentest {

// A path in the test temp directory, unique per call and per process (ctest
// runs tests as parallel processes); the file is removed when the test
// program ends.
inline std::string TempPath(const std::string& stem) {
  static int counter = 0;
  struct Remover {
    std::vector<std::string> paths;
    ~Remover() {
      for (const std::string& p : paths) std::remove(p.c_str());
    }
  };
  static Remover remover;
  std::string path = testing::TempDir() + "pgenio_" + stem + "_" + std::to_string(getpid()) + "_" +
                     std::to_string(counter++) + ".pgen";
  remover.paths.push_back(path);
  return path;
}

inline std::string WriteTemp(const std::string& stem, const std::vector<uint8_t>& bytes) {
  const std::string path = TempPath(stem);
  pgenwrite::WriteFile(path, bytes);
  return path;
}

// One file opened through the library's PgenFileStruct, either whole (Open)
// or step by step (Phase1, Phase2, Init) for the tests that vary a step. The
// members name the record's parts; the record frees everything on
// destruction.
struct OpenedPgen {
  pgenio::PgenFileStruct file;
  pgenio::PgenFileInfoStruct& info = file.info;
  pgenio::PgenReaderStruct& reader = file.reader;
  unsigned char*& info_arena = file.info_arena;
  unsigned char*& reader_arena = file.reader_arena;
  uint32_t& index_layout = file.index_layout;
  uint32_t& info_lines = file.info_cacheline_ct;
  uint32_t& max_record_width = file.max_record_width;
  uint32_t& reader_lines = file.reader_cacheline_ct;
  char err[pgenio::kPglErrorTextBytes] = {};
  std::string path;

  OpenedPgen() { pgenio::PreinitPgenFile(&file); }
  ~OpenedPgen() { (void)pgenio::CleanupPgenFile(&file); }
  OpenedPgen(const OpenedPgen&) = delete;
  OpenedPgen& operator=(const OpenedPgen&) = delete;

  pgenio::PglErr Phase1(const std::string& p, uint32_t variant_ct = pgenio::kPgenUnknownCt,
                        uint32_t sample_ct = pgenio::kPgenUnknownCt) {
    path = p;
    return pgenio::PgenFileOpenHeader(path.c_str(), variant_ct, sample_ct, &file, err);
  }
  // Phase 2 as the provider runs it unless told otherwise.
  pgenio::PglErr Phase2(uint32_t allele_counts_preloaded = 1, uint32_t nonref_flags_preloaded = 1) {
    return pgenio::PgenFileLoadIndex(allele_counts_preloaded, nonref_flags_preloaded, &file, err);
  }
  pgenio::PglErr Init() { return pgenio::PgenFileBindReader(&file); }
  // The whole opening, every sample selected.
  pgenio::PglErr Open(const std::string& p, uint32_t sample_ct = pgenio::kPgenUnknownCt) {
    path = p;
    return pgenio::PgenFileOpen(path.c_str(), sample_ct, nullptr, 0, &file, err);
  }
};

}  // namespace pgentest
