// Harness functions shared by the fuzz targets, the regression replay and the
// truncation/corruption sweeps. Each runs one input through a reading library
// the way the providers use it and checks what comes back.
//
// Every function returns 0 when the library behaved: it read the input, or it
// refused it with its own error (a PglErr other than Success, a BGenError or a
// db::Error). It returns 1 on a violation (a value
// outside the format's range reported as success, an inconsistency between
// two reads of the same data, a broken setter protocol, an allocation far
// beyond what the input can hold); FuzzViolation() then says what happened.
// Crashes and out-of-bounds accesses are left to the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex_fuzz {

// Input: byte 0 is the sample count handed to the opening of a PLINK 1 .bed
// (0 = unknown), the rest is a PGEN or .bed file.
[[nodiscard]] int FuzzPgen(const uint8_t* data, size_t size);

// Input: a whole BGEN file, read sequentially without an index.
[[nodiscard]] int FuzzBgen(const uint8_t* data, size_t size);

// Input: byte 0 holds options (bit 0: the header's sample count disagrees
// with the data's), the rest is one variant's uncompressed layout-2
// probability data.
[[nodiscard]] int FuzzBgenV12(const uint8_t* data, size_t size);

// Input: byte 0 is the first row of the query, the rest is a .bgi SQLite
// database; its positions also drive a View over a small valid BGEN file.
[[nodiscard]] int FuzzBgi(const uint8_t* data, size_t size);

// Input: byte 0 chooses the file kind (its value mod 4: .psam, .fam, .pvar,
// .bim), the rest is the file's text, read by the companion-file readers.
[[nodiscard]] int FuzzCompanion(const uint8_t* data, size_t size);

// Limits the processor features to the level (util::kCpuLevels) that the
// input's last byte chooses, its value mod 4: all, no AVX-512, SSE2 only,
// portable; an empty input gets all. The byte stays part of the input, so
// every input keeps its meaning and the fuzzer steers the level by changing
// that byte. The fuzz targets call it before their harness function; the
// replay test runs every kept input under every level instead.
void LimitCpuFeaturesByInput(const uint8_t* data, size_t size);
// Input: byte 0 holds options (bit 0: an ordinal column; bits 1-2: the
// field, automatic, DS, GP or GT; bit 3: every other sample, in reverse
// order), the rest is a VCF (plain, gzip or BGZF) or BCF file without index.
[[nodiscard]] int FuzzVcf(const uint8_t* data, size_t size);

// What the last violation was; empty after a run without one.
const std::string& FuzzViolation();

// What the last run of a harness function saw, for tests that check their
// fixtures: whether the file got past opening, and how many variant reads
// succeeded or failed.
struct FuzzStats {
  bool opened = false;
  uint64_t reads_ok = 0;
  uint64_t reads_failed = 0;
};
const FuzzStats& LastFuzzStats();

}  // namespace tarvex_fuzz
