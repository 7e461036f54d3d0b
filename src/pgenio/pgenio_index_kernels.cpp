#include "pgenio/pgenio_index_kernels.h"

#include <algorithm>
#include <cstring>

namespace pgenio {

namespace {

uint64_t Load64(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}

// Spreads the four bytes of x to the even bytes of the result.
uint64_t SpreadBytes(uint64_t x) {
  x = (x | (x << 16)) & 0x0000ffff0000ffffULL;
  return (x | (x << 8)) & 0x00ff00ff00ff00ffULL;
}

// One code of a packed layout: vrtype, and record length as a constant plus
// optionally g.
struct CodeShape {
  unsigned char assigned;
  unsigned char vrtype;
  unsigned char plus_g;
  unsigned char extra;
};
constexpr CodeShape kUnassigned = {0, 0, 0, 0};

// Codes of layouts 8 to 14, from the format; a 1- or 2-bit layout uses the
// first 2 or 4 entries. Layout 13 assigns none (phase 1 refuses it).
constexpr CodeShape kCodeShapes[7][16] = {
    // 8: 1-bit codes.
    {{1, 0x05, 0, 0}, {1, 0x00, 1, 0}},
    // 9: 2-bit codes, multiallelic patches.
    {{1, 0x05, 0, 0}, {1, 0x00, 1, 0}, {1, 0x08, 1, 2}, {1, 0x08, 1, 3}},
    // 10: 2-bit codes, hard-call phase.
    {{1, 0x05, 0, 0}, {1, 0x00, 1, 0}, {1, 0x10, 1, 1}, {1, 0x10, 1, 2}},
    // 11: 4-bit codes, multiallelic patches and phase.
    {{1, 0x05, 0, 0}, {1, 0x00, 1, 0}, {1, 0x08, 1, 2}, {1, 0x08, 1, 3}, {1, 0x08, 1, 4},
     {1, 0x08, 1, 5}, {1, 0x08, 1, 6}, {1, 0x08, 1, 7}, kUnassigned, {1, 0x10, 1, 1},
     {1, 0x18, 1, 3}, {1, 0x18, 1, 4}, {1, 0x18, 1, 5}, {1, 0x18, 1, 6}, {1, 0x18, 1, 7},
     {1, 0x18, 1, 8}},
    // 12: 2-bit codes, small dosage records.
    {{1, 0x05, 0, 0}, {1, 0x00, 1, 0}, {1, 0x45, 0, 2}, {1, 0x40, 0, 3}},
    // 13: reserved.
    {},
    // 14: 4-bit codes, small dosage and phased-dosage records.
    {{1, 0x05, 0, 0}, {1, 0x00, 1, 0}, kUnassigned, {1, 0x10, 0, 2}, {1, 0x45, 0, 2},
     {1, 0x40, 0, 3}, kUnassigned, kUnassigned, kUnassigned, kUnassigned, kUnassigned,
     kUnassigned, {1, 0xc5, 0, 4}, {1, 0xc0, 0, 5}, kUnassigned, {1, 0xe0, 0, 6}},
};

template <uint32_t kBits>
uint32_t DecodeCodes(const PackedCodeTable& table, const unsigned char* packed, uint32_t n,
                     unsigned char* vrtypes, uint64_t* offsets, uint64_t* running) {
  constexpr uint32_t kPerByte = 8 / kBits;
  constexpr uint32_t kMask = (1u << kBits) - 1;
  uint64_t pos = *running;
  const uint32_t full_byte_ct = n / kPerByte;
  uint32_t k = 0;
  for (uint32_t b = 0; b < full_byte_ct; ++b) {
    uint32_t byte = packed[b];
    if (!table.byte_ok[byte]) {
      break;
    }
    for (uint32_t j = 0; j < kPerByte; ++j, ++k) {
      const uint32_t code = byte & kMask;
      byte >>= kBits;
      vrtypes[k] = table.vrtype[code];
      offsets[k] = pos;
      pos += table.record_len[code];
    }
  }
  // The rest: a partial last byte, or the byte holding an unassigned code.
  for (; k < n; ++k) {
    const uint32_t code = (packed[k / kPerByte] >> ((k % kPerByte) * kBits)) & kMask;
    if (!table.assigned[code]) {
      break;
    }
    vrtypes[k] = table.vrtype[code];
    offsets[k] = pos;
    pos += table.record_len[code];
  }
  *running = pos;
  return k;
}

}  // namespace

void ExpandNibbleVrtypes(const unsigned char* packed, uint32_t n, unsigned char* vrtypes) {
  const uint32_t byte_ct = (n + 1) / 2;
  uint32_t b = 0;
  for (; b + 4 <= byte_ct; b += 4) {
    uint32_t x;
    std::memcpy(&x, packed + b, sizeof(x));
    const uint64_t low = SpreadBytes(x & 0x0f0f0f0fU);
    const uint64_t high = SpreadBytes((x >> 4) & 0x0f0f0f0fU);
    const uint64_t out = low | (high << 8);
    std::memcpy(vrtypes + 2 * b, &out, sizeof(out));
  }
  for (; b < byte_ct; ++b) {
    vrtypes[2 * b] = packed[b] & 15;
    vrtypes[2 * b + 1] = packed[b] >> 4;
  }
}

template <uint32_t kLenBytes>
uint32_t AccumulateLengths(const unsigned char* lens, uint32_t n, uint64_t* offsets, uint64_t* running) {
  uint64_t pos = *running;
  uint32_t k = 0;
  if (kLenBytes == 1) {
    for (; k + 8 <= n; k += 8) {
      const uint64_t w = Load64(lens + k);
      for (uint32_t j = 0; j < 8; ++j) {
        offsets[k + j] = pos;
        pos += (w >> (8 * j)) & 0xff;
      }
    }
    for (; k < n; ++k) {
      offsets[k] = pos;
      pos += lens[k];
    }
    *running = pos;
    return 0;
  }
  uint32_t max_len = 0;
  for (; k < n; ++k) {
    const unsigned char* p = lens + k * kLenBytes;
    uint32_t len = p[0] | (static_cast<uint32_t>(p[1]) << 8);
    if (kLenBytes > 2) len |= static_cast<uint32_t>(p[2]) << 16;
    if (kLenBytes > 3) len |= static_cast<uint32_t>(p[3]) << 24;
    offsets[k] = pos;
    pos += len;
    max_len = std::max(max_len, len);
  }
  *running = pos;
  return max_len;
}

template uint32_t AccumulateLengths<1>(const unsigned char*, uint32_t, uint64_t*, uint64_t*);
template uint32_t AccumulateLengths<2>(const unsigned char*, uint32_t, uint64_t*, uint64_t*);
template uint32_t AccumulateLengths<3>(const unsigned char*, uint32_t, uint64_t*, uint64_t*);
template uint32_t AccumulateLengths<4>(const unsigned char*, uint32_t, uint64_t*, uint64_t*);

void BuildPackedCodeTable(uint32_t layout, uint32_t g, PackedCodeTable* table) {
  table->code_bits = layout == 8 ? 1 : (layout == 11 || layout == 14) ? 4 : 2;
  const CodeShape* shapes = kCodeShapes[layout - 8];
  const uint32_t code_ct = 1u << table->code_bits;
  for (uint32_t c = 0; c < 16; ++c) {
    const bool used = c < code_ct && shapes[c].assigned;
    table->assigned[c] = used;
    table->vrtype[c] = used ? shapes[c].vrtype : 0;
    table->record_len[c] = used ? shapes[c].extra + (shapes[c].plus_g ? g : 0) : 0;
  }
  const uint32_t mask = code_ct - 1;
  for (uint32_t byte = 0; byte < 256; ++byte) {
    bool ok = true;
    for (uint32_t shift = 0; shift < 8; shift += table->code_bits) {
      ok = ok && table->assigned[(byte >> shift) & mask];
    }
    table->byte_ok[byte] = ok;
  }
}

uint32_t DecodePackedCodes(const PackedCodeTable& table, const unsigned char* packed, uint32_t n,
                           unsigned char* vrtypes, uint64_t* offsets, uint64_t* running) {
  switch (table.code_bits) {
    case 1:
      return DecodeCodes<1>(table, packed, n, vrtypes, offsets, running);
    case 2:
      return DecodeCodes<2>(table, packed, n, vrtypes, offsets, running);
    default:
      return DecodeCodes<4>(table, packed, n, vrtypes, offsets, running);
  }
}

void ScanVrtypes(const unsigned char* vrtypes, uint32_t n, uint32_t* or_all, bool* any_ld) {
  constexpr uint64_t kEachByte02 = 0x0202020202020202ULL;
  constexpr uint64_t kEachByte06 = 0x0606060606060606ULL;
  uint64_t acc = 0;
  uint64_t ld = 0;
  uint32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const uint64_t w = Load64(vrtypes + k);
    acc |= w;
    // A byte of `differs` is zero exactly where (v & 6) == 2.
    const uint64_t differs = (w & kEachByte06) ^ kEachByte02;
    ld |= ~(differs | (differs >> 1)) & kEachByte02;
  }
  for (; k < n; ++k) {
    acc |= vrtypes[k];
    ld |= (vrtypes[k] & 6) == 2;
  }
  acc |= acc >> 32;
  acc |= acc >> 16;
  acc |= acc >> 8;
  *or_all |= static_cast<uint32_t>(acc & 0xff);
  *any_ld = *any_ld || ld != 0;
}

}  // namespace pgenio
