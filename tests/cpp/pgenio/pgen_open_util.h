// Test helpers: temporary files, and a file opened through the whole
// sequence (phase 1, phase 2, PgrInit) with its arenas released afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "pgenio/pgenio.h"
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
  std::string path =
      testing::TempDir() + "pgenio_" + stem + "_" + std::to_string(getpid()) + "_" +
      std::to_string(counter++) + ".pgen";
  remover.paths.push_back(path);
  return path;
}

inline std::string WriteTemp(const std::string& stem, const std::vector<uint8_t>& bytes) {
  const std::string path = TempPath(stem);
  pgenwrite::WriteFile(path, bytes);
  return path;
}

// One file through the opening sequence. Each step records its result; a
// step runs only when the earlier ones succeeded. Cleans up on destruction.
struct OpenedPgen {
  pgenio::PgenFileInfoStruct info{};
  pgenio::PgenReaderStruct reader{};
  unsigned char* info_arena = nullptr;
  unsigned char* reader_arena = nullptr;
  uint32_t index_layout = 0;
  uint32_t info_lines = 0;
  uint32_t max_record_width = 0;
  uint32_t reader_lines = 0;
  char err[pgenio::kPglErrorTextBytes] = {};
  std::string path;

  OpenedPgen() {
    pgenio::PreinitPgfi(&info);
    pgenio::PreinitPgr(&reader);
  }
  ~OpenedPgen() {
    pgenio::PglErr e = pgenio::PglErr::Success;
    (void)pgenio::CleanupPgr(&reader, &e);
    (void)pgenio::CleanupPgfi(&info, &e);
    pgenio::aligned_free(reader_arena);
    pgenio::aligned_free(info_arena);
  }
  OpenedPgen(const OpenedPgen&) = delete;
  OpenedPgen& operator=(const OpenedPgen&) = delete;

  pgenio::PglErr Phase1(const std::string& p, uint32_t variant_ct = pgenio::kPgenUnknownCt,
                        uint32_t sample_ct = pgenio::kPgenUnknownCt) {
    path = p;
    return pgenio::PgfiInitPhase1(path.c_str(), variant_ct, sample_ct, 0, &index_layout, &info,
                                  &info_lines, err);
  }
  // Allocates the info arena, then runs phase 2 as the provider does unless
  // told otherwise.
  pgenio::PglErr Phase2(uint32_t allele_counts_preloaded = 1, uint32_t nonref_flags_preloaded = 1) {
    if (info_lines) {
      void* block;
      if (pgenio::aligned_malloc(uint64_t{info_lines} * 64, 64, &block))
        return pgenio::PglErr::ImproperCall;
      info_arena = static_cast<unsigned char*>(block);
    }
    return pgenio::PgfiInitPhase2(index_layout, allele_counts_preloaded, nonref_flags_preloaded, 0,
                                  0, info.raw_variant_ct, &max_record_width, &info, info_arena,
                                  &reader_lines, err);
  }
  pgenio::PglErr Init() {
    void* block;
    if (pgenio::aligned_malloc(uint64_t{reader_lines} * 64, 64, &block))
      return pgenio::PglErr::ImproperCall;
    reader_arena = static_cast<unsigned char*>(block);
    return pgenio::PgrInit(path.c_str(), max_record_width, &info, &reader, reader_arena);
  }
  // The whole sequence; returns the first failure.
  pgenio::PglErr Open(const std::string& p, uint32_t sample_ct = pgenio::kPgenUnknownCt) {
    pgenio::PglErr e = Phase1(p, pgenio::kPgenUnknownCt, sample_ct);
    if (e == pgenio::PglErr::Success) e = Phase2();
    if (e == pgenio::PglErr::Success) e = Init();
    return e;
  }
};

}  // namespace pgentest
