// Writes PGEN and PLINK 1 .bed containers from ready-made records, for tests,
// benchmarks and demo data. Records are taken as given (their bodies are not
// examined); the writer lays out the header and variant index around them.
// Every function throws std::runtime_error on a request the format cannot
// express (a record of the wrong width, a length or vrtype the index layout
// cannot store, a write failure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace pgenwrite {

// Storage modes (third byte of the file).
constexpr uint8_t kModeBedSampleMajor = 0x00;
constexpr uint8_t kModeBed = 0x01;            // variant-major PLINK 1 .bed
constexpr uint8_t kModeFixedHardcall = 0x02;  // records of ceil(S/4) bytes
constexpr uint8_t kModeFixedDosage = 0x03;    // ... + 2 S bytes of dosages
constexpr uint8_t kModeFixedDphase = 0x04;    // ... + 4 S bytes
constexpr uint8_t kModeVariable = 0x10;
// Variants per vblock of a variable-width index.
constexpr uint32_t kVblockSize = 65536;

// One variant: its vrtype (variable width only), its record bytes, and its
// allele count (written when the index stores allele counts).
struct VariantRecord {
  uint8_t vrtype = 0;
  std::vector<uint8_t> bytes;
  uint8_t allele_ct = 2;
};

// What file to write. layout, allele_ct_storage and nonref_storage are the
// three fields of the twelfth byte; in fixed-width modes the first two must
// be 0. nonref_flags holds one flag per variant when nonref_storage is 3.
// The stored_* values, when set, are written in place of the true ones so
// that tests can make damaged files.
struct PgenSpec {
  uint32_t sample_ct = 0;
  uint8_t mode = kModeVariable;
  uint8_t layout = 0;             // record-index layout 0-12 or 14 (variable width)
  uint8_t allele_ct_storage = 0;  // 0 none, 1 one byte per variant
  uint8_t nonref_storage = 0;     // 0 none, 1 all clear, 2 all set, 3 stored
  std::vector<bool> nonref_flags;
  std::optional<uint32_t> stored_variant_ct;
  std::optional<uint32_t> stored_sample_ct;
  std::optional<uint8_t> stored_twelfth_byte;
  std::optional<uint64_t> stored_first_record_offset;  // vblock-table entry 0
};

// Record width of the fixed-width modes and of a .bed: ceil(S/4) bytes of
// hard calls, plus 2 S (mode 0x03) or 4 S (mode 0x04) bytes.
[[nodiscard]] uint64_t FixedRecordWidth(uint8_t mode, uint32_t sample_ct);

// The code of a packed record-index layout (8-12, 14) that stands for a
// record of this vrtype and length in a file of sample_ct samples; -1 when
// the layout has none.
[[nodiscard]] int PackedLayoutCode(uint8_t layout, uint32_t sample_ct, uint8_t vrtype, uint64_t len);

// The whole file in memory: modes 0x01 to 0x04 and 0x10.
std::vector<uint8_t> WritePgen(const PgenSpec& spec, const std::vector<VariantRecord>& records);

// A PLINK 1 .bed from per-variant .bed-coded 2-bit arrays of ceil(S/4) bytes:
// variant-major (mode 0x01) as given, or transposed to sample-major (0x00).
std::vector<uint8_t> WriteBed(uint32_t sample_ct, bool variant_major, const std::vector<std::vector<uint8_t>>& records);

// Writes bytes to a new file at path.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Streams a file of a known variant count to disk without holding the
// records: Add each variant in order, then Finish, which writes the header
// and index in the space reserved at the start. Same modes as WritePgen. A
// writer destroyed without Finish leaves an incomplete file.
class PgenFileWriter {
 public:
  PgenFileWriter(const std::string& path, const PgenSpec& spec, uint32_t variant_ct);
  ~PgenFileWriter();
  PgenFileWriter(const PgenFileWriter&) = delete;
  PgenFileWriter& operator=(const PgenFileWriter&) = delete;

  void Add(uint8_t vrtype, const uint8_t* bytes, size_t len, uint8_t allele_ct = 2);
  void Add(const VariantRecord& record) {
    Add(record.vrtype, record.bytes.data(), record.bytes.size(), record.allele_ct);
  }
  void Finish();

 private:
  std::string path_;
  PgenSpec spec_;
  uint32_t variant_ct_;
  FILE* file_ = nullptr;
  std::vector<uint8_t> vrtypes_;
  std::vector<uint32_t> lengths_;
  std::vector<uint8_t> allele_cts_;
};

}  // namespace pgenwrite
