// Internal to pgenio: the tight loops that turn a vblock's stored index into
// vrtype_index entries and record offsets.
#pragma once

#include <cstdint>

namespace pgenio {

// Expands n 4-bit vrtypes (the earlier variant of each pair in the low
// nibble) into bytes, and scans them as ScanVrtypes does. Writes
// 2 * ceil(n/2) bytes: an odd n writes one entry past the last.
void ExpandNibbleVrtypes(const unsigned char* packed, uint32_t n, unsigned char* vrtypes, uint32_t* or_all,
                         bool* any_ld);

// Fills record offsets [0, n) from n little-endian lengths of kLenBytes (1-4) bytes
// each, starting at *running, which ends past the last record. Returns the
// largest length (0 for 1-byte lengths, which are not scanned).
template <uint32_t kLenBytes>
uint32_t AccumulateLengths(const unsigned char* lens, uint32_t n, uint64_t* offsets, uint64_t* running);

// What each code of a packed record-index layout (8-12, 14) stands for in a
// file whose plain 2-bit records take g bytes.
struct PackedCodeTable {
  uint32_t layout;
  uint32_t g;
  uint32_t code_bits;  // 1, 2 or 4
  uint32_t record_len[16];
  unsigned char vrtype[16];
  unsigned char assigned[16];
  unsigned char byte_ok[256];  // every code packed in this byte is assigned
  // Layout 8 only: for each code byte (8 variants), each variant's offset
  // from the first one's.
  alignas(16) uint64_t layout8_rel[256][8];
  uint64_t layout8_step[256];  // all eight records' length
};
void BuildPackedCodeTable(uint32_t layout, uint32_t g, PackedCodeTable* table);

// Decodes n packed codes into vrtypes and record offsets from *running.
// Returns n, or the index of the first variant whose code is unassigned
// (entries from that one on are not written).
[[nodiscard]] uint32_t DecodePackedCodes(const PackedCodeTable& table, const unsigned char* packed, uint32_t n,
                                         unsigned char* vrtypes, uint64_t* offsets, uint64_t* running);

// ORs every vrtype of [0, n) into *or_all and sets *any_ld when one is
// LD-compressed.
void ScanVrtypes(const unsigned char* vrtypes, uint32_t n, uint32_t* or_all, bool* any_ld);

}  // namespace pgenio
