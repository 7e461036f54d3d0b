// Index decoding loops. Loading the index of a large file is dominated by
// writing one byte and one 8-byte offset per variant, so the hot paths build
// whole 16-byte vectors and store those (SSE2 on x86-64; plain word loops
// elsewhere give the same results).
#include "pgenio/pgenio_index_kernels.h"

#include <algorithm>
#include <cstring>

#include "util/bytes.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define PGENIO_INDEX_SSE2 1
#endif

namespace pgenio {

namespace {

[[maybe_unused]] uint64_t Load64(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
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
    {{1, 0x05, 0, 0},
     {1, 0x00, 1, 0},
     {1, 0x08, 1, 2},
     {1, 0x08, 1, 3},
     {1, 0x08, 1, 4},
     {1, 0x08, 1, 5},
     {1, 0x08, 1, 6},
     {1, 0x08, 1, 7},
     kUnassigned,
     {1, 0x10, 1, 1},
     {1, 0x18, 1, 3},
     {1, 0x18, 1, 4},
     {1, 0x18, 1, 5},
     {1, 0x18, 1, 6},
     {1, 0x18, 1, 7},
     {1, 0x18, 1, 8}},
    // 12: 2-bit codes, small dosage records.
    {{1, 0x05, 0, 0}, {1, 0x00, 1, 0}, {1, 0x45, 0, 2}, {1, 0x40, 0, 3}},
    // 13: reserved.
    {},
    // 14: 4-bit codes, small dosage and phased-dosage records.
    {{1, 0x05, 0, 0},
     {1, 0x00, 1, 0},
     kUnassigned,
     {1, 0x10, 0, 2},
     {1, 0x45, 0, 2},
     {1, 0x40, 0, 3},
     kUnassigned,
     kUnassigned,
     kUnassigned,
     kUnassigned,
     kUnassigned,
     kUnassigned,
     {1, 0xc5, 0, 4},
     {1, 0xc0, 0, 5},
     kUnassigned,
     {1, 0xe0, 0, 6}},
};

// Layout 8 per code byte (8 variants, bit set = a plain g-byte record):
// their vrtypes, and for each the number of plain records before it in the byte.
struct Layout8Tables {
  uint64_t vrtypes[256];
  uint64_t plain_before[256];
};
constexpr Layout8Tables MakeLayout8Tables() {
  Layout8Tables t{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint64_t before = 0;
    uint32_t count = 0;
    for (uint32_t j = 0; j < 8; ++j) {
      const bool plain = (byte >> j) & 1;
      if (!plain) t.vrtypes[byte] |= uint64_t{0x05} << (8 * j);
      before |= uint64_t{count} << (8 * j);
      count += plain;
    }
    t.plain_before[byte] = before;
  }
  return t;
}
constexpr Layout8Tables kLayout8 = MakeLayout8Tables();

// Any packed layout, one code at a time.
template <uint32_t kBits>
uint32_t DecodeCodes(const PackedCodeTable& table, const unsigned char* packed, uint32_t n, unsigned char* vrtypes,
                     uint64_t* offsets, uint64_t* running) {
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

// Layout 8, whose codes are all assigned: eight variants per code byte.
uint32_t DecodeLayout8(const PackedCodeTable& table, const unsigned char* packed, uint32_t n, unsigned char* vrtypes,
                       uint64_t* offsets, uint64_t* running) {
  const uint64_t g = table.g;
  uint64_t pos = *running;
  const uint32_t full_byte_ct = n / 8;
  for (uint32_t b = 0; b < full_byte_ct; ++b) {
    const uint32_t byte = packed[b];
    std::memcpy(vrtypes + 8 * b, &kLayout8.vrtypes[byte], 8);
    const uint64_t* rel = table.layout8_rel[byte];
    uint64_t* out = offsets + 8 * b;
#ifdef PGENIO_INDEX_SSE2
    const __m128i base = _mm_set1_epi64x(static_cast<long long>(pos));
    for (uint32_t i = 0; i < 8; i += 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_add_epi64(base, _mm_load_si128(reinterpret_cast<const __m128i*>(rel + i))));
    }
#else
    for (uint32_t j = 0; j < 8; ++j) {
      out[j] = pos + rel[j];
    }
#endif
    pos += table.layout8_step[byte];
  }
  for (uint32_t k = 8 * full_byte_ct; k < n; ++k) {
    const bool plain = (packed[k / 8] >> (k % 8)) & 1;
    vrtypes[k] = plain ? 0x00 : 0x05;
    offsets[k] = pos;
    pos += plain ? g : 0;
  }
  *running = pos;
  return n;
}

#ifdef PGENIO_INDEX_SSE2
// Stores base + the eight 16-bit lanes of `rel` as eight 64-bit offsets.
inline void StoreOffsets8(__m128i rel, __m128i base, uint64_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi16(rel, zero);
  const __m128i hi = _mm_unpackhi_epi16(rel, zero);
  __m128i* dst = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(dst, _mm_add_epi64(base, _mm_unpacklo_epi32(lo, zero)));
  _mm_storeu_si128(dst + 1, _mm_add_epi64(base, _mm_unpackhi_epi32(lo, zero)));
  _mm_storeu_si128(dst + 2, _mm_add_epi64(base, _mm_unpacklo_epi32(hi, zero)));
  _mm_storeu_si128(dst + 3, _mm_add_epi64(base, _mm_unpackhi_epi32(hi, zero)));
}

// Inclusive prefix sums of eight 16-bit lanes.
inline __m128i PrefixSum16(__m128i v) {
  v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
  v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
  return _mm_add_epi16(v, _mm_slli_si128(v, 8));
}
#endif

// One-byte lengths, sixteen at a time: their running sums fit 16-bit lanes.
void AccumulateByteLengths(const unsigned char* lens, uint32_t n, uint64_t* offsets, uint64_t* running) {
  uint64_t pos = *running;
  uint32_t k = 0;
#ifdef PGENIO_INDEX_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i low16 = _mm_set1_epi64x(0xffff);
  __m128i base = _mm_set1_epi64x(static_cast<long long>(pos));
  for (; k + 16 <= n; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lens + k));
    const __m128i lo = PrefixSum16(_mm_unpacklo_epi8(bytes, zero));
    __m128i lo_total = _mm_shufflehi_epi16(lo, 0xff);
    lo_total = _mm_unpackhi_epi64(lo_total, lo_total);
    const __m128i hi = _mm_add_epi16(PrefixSum16(_mm_unpackhi_epi8(bytes, zero)), lo_total);
    // Exclusive sums: each lane takes the inclusive sum of the lane before.
    const __m128i before_lo = _mm_slli_si128(lo, 2);
    const __m128i before_hi = _mm_or_si128(_mm_slli_si128(hi, 2), _mm_srli_si128(lo, 14));
    StoreOffsets8(before_lo, base, offsets + k);
    StoreOffsets8(before_hi, base, offsets + k + 8);
    // The sixteen lengths' sum, in both 64-bit lanes.
    __m128i total = _mm_shufflehi_epi16(hi, 0xff);
    total = _mm_and_si128(_mm_unpackhi_epi64(total, total), low16);
    base = _mm_add_epi64(base, total);
  }
  pos = static_cast<uint64_t>(_mm_cvtsi128_si64(base));
#else
  for (; k + 8 <= n; k += 8) {
    const uint64_t w = Load64(lens + k);
    for (uint32_t j = 0; j < 8; ++j) {
      offsets[k + j] = pos;
      pos += (w >> (8 * j)) & 0xff;
    }
  }
#endif
  for (; k < n; ++k) {
    offsets[k] = pos;
    pos += lens[k];
  }
  *running = pos;
}

}  // namespace

void ExpandNibbleVrtypes(const unsigned char* packed, uint32_t n, unsigned char* vrtypes, uint32_t* or_all,
                         bool* any_ld) {
  uint32_t k = 0;  // entries done
  uint32_t acc = 0;
  bool ld = false;
#ifdef PGENIO_INDEX_SSE2
  const __m128i low_nibbles = _mm_set1_epi8(0x0f);
  const __m128i six = _mm_set1_epi8(6);
  const __m128i two = _mm_set1_epi8(2);
  __m128i acc_vec = _mm_setzero_si128();
  __m128i ld_vec = _mm_setzero_si128();
  for (; k + 32 <= n; k += 32) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + k / 2));
    const __m128i low = _mm_and_si128(x, low_nibbles);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), low_nibbles);
    __m128i* dst = reinterpret_cast<__m128i*>(vrtypes + k);
    _mm_storeu_si128(dst, _mm_unpacklo_epi8(low, high));
    _mm_storeu_si128(dst + 1, _mm_unpackhi_epi8(low, high));
    acc_vec = _mm_or_si128(acc_vec, x);
    ld_vec = _mm_or_si128(ld_vec, _mm_cmpeq_epi8(_mm_and_si128(low, six), two));
    ld_vec = _mm_or_si128(ld_vec, _mm_cmpeq_epi8(_mm_and_si128(high, six), two));
  }
  uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), acc_vec);
  uint64_t folded = halves[0] | halves[1];
  folded |= folded >> 32;
  folded |= folded >> 16;
  folded |= folded >> 8;
  acc = static_cast<uint32_t>((folded & 15) | ((folded >> 4) & 15));
  ld = _mm_movemask_epi8(ld_vec) != 0;
#endif
  // The rest one byte at a time; of an odd count's last byte only the low
  // nibble is a variant's, though both are written.
  for (; k < n; k += 2) {
    const unsigned char byte = packed[k / 2];
    vrtypes[k] = byte & 15;
    vrtypes[k + 1] = byte >> 4;
    acc |= byte & 15;
    ld = ld || (byte & 6) == 2;
    if (k + 1 < n) {
      acc |= byte >> 4;
      ld = ld || ((byte >> 4) & 6) == 2;
    }
  }
  *or_all |= acc;
  *any_ld = *any_ld || ld;
}

template <uint32_t kLenBytes>
uint32_t AccumulateLengths(const unsigned char* lens, uint32_t n, uint64_t* offsets, uint64_t* running) {
  if (kLenBytes == 1) {
    AccumulateByteLengths(lens, n, offsets, running);
    return 0;
  }
  uint64_t pos = *running;
  uint32_t max_len = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const unsigned char* p = lens + k * kLenBytes;
    uint32_t len = (kLenBytes == 4) ? util::LoadLe32(p) : util::LoadLe16(p);
    if (kLenBytes == 3) len |= static_cast<uint32_t>(p[2]) << 16;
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
  table->layout = layout;
  table->g = g;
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
  if (layout == 8) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      for (uint32_t j = 0; j < 8; ++j) {
        table->layout8_rel[byte][j] = g * ((kLayout8.plain_before[byte] >> (8 * j)) & 0xff);
      }
      table->layout8_step[byte] = table->layout8_rel[byte][7] + (byte >> 7) * uint64_t{g};
    }
  }
}

uint32_t DecodePackedCodes(const PackedCodeTable& table, const unsigned char* packed, uint32_t n,
                           unsigned char* vrtypes, uint64_t* offsets, uint64_t* running) {
  if (table.layout == 8) {
    return DecodeLayout8(table, packed, n, vrtypes, offsets, running);
  }
  switch (table.code_bits) {
    case 2:
      return DecodeCodes<2>(table, packed, n, vrtypes, offsets, running);
    default:
      return DecodeCodes<4>(table, packed, n, vrtypes, offsets, running);
  }
}

void ScanVrtypes(const unsigned char* vrtypes, uint32_t n, uint32_t* or_all, bool* any_ld) {
  uint32_t k = 0;
  uint64_t acc = 0;
  bool ld = false;
#ifdef PGENIO_INDEX_SSE2
  const __m128i six = _mm_set1_epi8(6);
  const __m128i two = _mm_set1_epi8(2);
  __m128i acc_vec = _mm_setzero_si128();
  __m128i ld_vec = _mm_setzero_si128();
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vrtypes + k));
    acc_vec = _mm_or_si128(acc_vec, v);
    ld_vec = _mm_or_si128(ld_vec, _mm_cmpeq_epi8(_mm_and_si128(v, six), two));
  }
  uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), acc_vec);
  acc = halves[0] | halves[1];
  ld = _mm_movemask_epi8(ld_vec) != 0;
#endif
  for (; k < n; ++k) {
    acc |= vrtypes[k];
    ld = ld || (vrtypes[k] & 6) == 2;
  }
  acc |= acc >> 32;
  acc |= acc >> 16;
  acc |= acc >> 8;
  *or_all |= static_cast<uint32_t>(acc & 0xff);
  *any_ld = *any_ld || ld;
}

}  // namespace pgenio
