// Difflists and deltalists: sorted sample lists stored in groups of 64, each
// group opening with a fixed-width sample id followed by varint deltas.
//
// Layout after the count varint L (G = ceil(L/64) groups, w = id bytes):
//   G * w bytes       group start ids
//   G - 1 bytes       per full group, bytes its 63 deltas take beyond 63
//   ceil(L/4) bytes   2-bit codes (difflists only)
//   varints           deltas for every entry but a group's first
#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_read_util.h"
#include "util/cpu.h"

#if defined(TARVEX_CPU_X86)
#include <immintrin.h>
#define PGENIO_WIDE_TARGET "avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"
#endif

namespace pgenio {

namespace {

// Reads one delta varint. Deltas of one or two bytes, the usual ones, are
// decoded without a branch on their length (close to random in sparse lists).
inline uint32_t ReadDelta(const unsigned char** fread_pp, const unsigned char* fread_end) {
  const unsigned char* p = *fread_pp;
  if (fread_end - p >= 2) {
    const uint32_t b0 = p[0];
    const uint32_t b1 = p[1];
    const uint32_t more = b0 >> 7;
    if (!(more & (b1 >> 7))) {
      *fread_pp = p + 1 + more;
      return (b0 & 0x7F) | ((b1 & (0U - more)) << 7);
    }
  }
  return ReadVarintBounded(fread_pp, fread_end);
}

// Bit j of the result is bit 7 (the continuation bit) of byte j of w. The
// multiplier moves byte j's bit to bit 56 + j; no two products meet, so there
// are no carries.
inline uint64_t ContinuationBits(uint64_t w) {
  return (((w >> 7) & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56;
}

// Bit j of the result is the continuation bit of src[j], for 64 bytes.
inline uint64_t ContinuationBits64(const unsigned char* src) {
  uint64_t bits = 0;
  for (uint32_t k = 0; k != 8; ++k) bits |= ContinuationBits(LoadWordUnaligned(&src[8 * k])) << (8 * k);
  return bits;
}

// The value of the delta of one or two bytes at p, given its mask from the
// layout table: the masked bytes are lo + 256 * hi, the value lo + 128 * hi.
inline uint64_t DeltaAt(const unsigned char* p, uint32_t mask) {
  uint16_t bytes;
  memcpy(&bytes, p, 2);
  const uint64_t u = bytes & mask;
  return u - ((u >> 1) & 0x7F80);
}

// Where four consecutive deltas of one or two bytes lie, for one pattern of
// continuation bits over 8 bytes: the bytes all four take (0 when one of them
// is longer than two bytes, or the pattern cannot hold four), the start byte
// of the second to fourth, and for each the mask that keeps its value bits
// (0x7F for one byte, 0x7F7F for two).
struct DeltaQuad {
  uint8_t len;
  uint8_t start[3];
  uint16_t mask[4];
  uint32_t unused;  // pads the entry to 16 bytes
};
struct DeltaQuadLayouts {
  DeltaQuad entry[256];
};
constexpr DeltaQuadLayouts MakeDeltaQuadLayouts() {
  DeltaQuadLayouts t{};
  for (uint32_t bits = 0; bits != 256; ++bits) {
    DeltaQuad q{};
    uint32_t start = 0;
    bool ok = true;
    for (uint32_t k = 0; k != 4; ++k) {
      if (k) q.start[k - 1] = static_cast<uint8_t>(start);
      uint32_t len = 1;
      q.mask[k] = 0x7F;
      if ((bits >> start) & 1) {
        // Four deltas of at most two bytes end by byte 7, so start + 1 < 8.
        if ((bits >> (start + 1)) & 1) ok = false;
        len = 2;
        q.mask[k] = 0x7F7F;
      }
      start += len;
    }
    if (ok) q.len = static_cast<uint8_t>(start);
    t.entry[bits] = q;
  }
  return t;
}
constexpr DeltaQuadLayouts kDeltaQuadLayouts = MakeDeltaQuadLayouts();

// Byte masks for writing one genovec entry: keep[pos] clears entry pos of a
// byte, put[code * 4 + pos] holds code at entry pos.
struct EntryByteTables {
  unsigned char keep[4];
  unsigned char put[16];
};
constexpr EntryByteTables kEntryByteTables = {
    {0xFC, 0xF3, 0xCF, 0x3F},
    {0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x10, 0x40, 0x02, 0x08, 0x20, 0x80, 0x03, 0x0C, 0x30, 0xC0}};

// Replaces genovec entry sample_idx by code (a byte write: no variable shifts).
inline void ReplaceEntry(uint32_t sample_idx, uint64_t code, uint64_t* genovec) {
  unsigned char* byte = reinterpret_cast<unsigned char*>(genovec) + sample_idx / 4;
  const uint32_t pos = sample_idx % 4;
  *byte = static_cast<unsigned char>((*byte & kEntryByteTables.keep[pos]) | kEntryByteTables.put[code * 4 + pos]);
}

#if defined(TARVEX_CPU_X86)
// The writes of up to 32 difflist entries, worked out ahead: entry j sets
// byte byte_idx[j] of the genovec to (byte & keep[j]) | put[j].
struct EntryWrites {
  uint32_t byte_idx[32];
  unsigned char keep[32];
  unsigned char put[32];
};

// Applies the first n writes, in order (two entries may share a byte).
inline void ApplyEntryWrites(const EntryWrites& w, uint32_t n, uint64_t* genovec) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(genovec);
  for (uint32_t j = 0; j != n; ++j) {
    unsigned char* b = &bytes[w.byte_idx[j]];
    *b = static_cast<unsigned char>((*b & w.keep[j]) | w.put[j]);
  }
}
#endif

#if defined(TARVEX_CPU_X86)
// Every lane, for the masked forms used below throughout: the plain forms
// start from an unspecified vector, which GCC 12 warns about under a target
// attribute.
constexpr __mmask16 kAll16 = 0xFFFF;
constexpr __mmask32 kAll32 = 0xFFFFFFFFU;

// The low or high 256 bits of v.
template <int kHalf>
__attribute__((always_inline, target(PGENIO_WIDE_TARGET))) inline __m256i Half256(__m512i v) {
  return _mm512_maskz_extracti64x4_epi64(0xFF, v, kHalf);
}

// The 16 lanes of v moved up by kBy, with zeros below.
template <int kBy>
__attribute__((always_inline, target(PGENIO_WIDE_TARGET))) inline __m512i LanesUp(__m512i v) {
  return _mm512_maskz_alignr_epi32(kAll16, v, _mm512_setzero_si512(), 16 - kBy);
}

// Decodes one half group of a difflist: lead (0 or 1) entries at first_id,
// the group's stored start, then n deltas at p (n at least 1, lead + n at most
// 32), when all of those take one or two bytes and end inside the record.
// Fills in the writes of the lead + n entries (entry j's code is bits 2j,
// 2j + 1 of codes) and *last_id, the last entry's id; returns the bytes the
// deltas take, or 0 (nothing decoded) when a delta is longer or the record
// ends first. The ids fit in 32 bits: first_id is below the sample count, so
// below 2^31, and 32 deltas of two bytes add less than 2^19.
//
// One load takes the 64 bytes from p; within 64 bytes of the record's end, a
// masked load takes those inside it (the rest read as zero and never count as
// delta bytes). Deltas start at byte 0 and after each byte with bit 7 clear;
// the low 7 bits come from the start byte and the high 7 from the next one
// when the start byte has bit 7 set, both gathered into lane order by byte
// compression.
__attribute__((always_inline, target(PGENIO_WIDE_TARGET))) inline uint32_t DecodeHalfGroupWide(
    const unsigned char* p, const unsigned char* fread_end, uint32_t lead, uint32_t n, uint32_t first_id,
    uint64_t codes, EntryWrites* writes, uint32_t* last_id) {
  const uint64_t avail = static_cast<uint64_t>(fread_end - p);
  uint64_t inside = ~0ULL;
  __m512i bytes;
  if (avail >= 64) {
    // The usual case, kept apart: the mask would lengthen the wait for p.
    bytes = _mm512_loadu_si512(p);
  } else {
    inside = (1ULL << avail) - 1;
    bytes = _mm512_maskz_loadu_epi8(inside, p);
  }
  const uint64_t more = _mm512_movepi8_mask(bytes);
  const uint64_t ends = ~more & inside;
  if (static_cast<uint32_t>(_mm_popcnt_u64(ends)) < n) return 0;
  // Bytes 0 to the end of the n-th delta (all 64 when that end is byte 63).
  const uint64_t last_end = _pdep_u64(1ULL << (n - 1), ends);
  const uint64_t span = (last_end << 1) - 1;
  // Two continuation bytes in a row: a delta of three bytes or more.
  if (more & (more >> 1) & span) return 0;
  const uint64_t starts = ((ends << 1) | 1) & span;
  const __m512i low7 = _mm512_and_si512(bytes, _mm512_set1_epi8(0x7F));
  const __m512i lo = _mm512_maskz_compress_epi8(starts, low7);
  // The byte after each start, where the start byte continues; a start at
  // byte 63 is the last delta's and takes one byte, so losing its bit is fine.
  const __m512i hi = _mm512_maskz_compress_epi8(starts << 1, _mm512_maskz_mov_epi8(more << 1, low7));
  __m512i delta16 =
      _mm512_or_si512(_mm512_maskz_cvtepu8_epi16(kAll32, Half256<0>(lo)),
                      _mm512_maskz_slli_epi16(kAll32, _mm512_maskz_cvtepu8_epi16(kAll32, Half256<0>(hi)), 7));
  // The lead entry: a delta of 0 from the group start in lane 0.
  if (lead) delta16 = _mm512_maskz_expand_epi16(0xFFFFFFFEU, delta16);
  const uint32_t entry_ct = lead + n;
  __m512i sum[2] = {_mm512_maskz_cvtepu16_epi32(kAll16, Half256<0>(delta16)),
                    _mm512_maskz_cvtepu16_epi32(kAll16, Half256<1>(delta16))};
  // Running sums over the 16 lanes: add the vector moved up 1, 2, 4, 8 lanes.
  for (__m512i& x : sum) {
    x = _mm512_add_epi32(x, LanesUp<1>(x));
    x = _mm512_add_epi32(x, LanesUp<2>(x));
    x = _mm512_add_epi32(x, LanesUp<4>(x));
    x = _mm512_add_epi32(x, LanesUp<8>(x));
  }
  sum[1] = _mm512_add_epi32(sum[1], _mm512_maskz_permutexvar_epi32(kAll16, _mm512_set1_epi32(15), sum[0]));
  // The sum of all of them, taken from the vectors: the next list position
  // depends on it, and it need not wait for first_id.
  const __m512i total =
      _mm512_maskz_permutex2var_epi32(kAll16, sum[0], _mm512_set1_epi32(static_cast<int>(entry_ct - 1)), sum[1]);
  *last_id = first_id + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(0xF, total, 0)));
  const __m512i first = _mm512_set1_epi32(static_cast<int>(first_id));
  const __m512i code_shifts = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i three = _mm512_set1_epi32(3);
  const __m512i byte_bits = _mm512_set1_epi32(0xFF);
  for (uint32_t h = 0; h != 2; ++h) {
    const __m512i id = _mm512_add_epi32(sum[h], first);
    const __m512i code_word = _mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(codes >> (32 * h))));
    const __m512i code = _mm512_and_si512(_mm512_maskz_srlv_epi32(kAll16, code_word, code_shifts), three);
    const __m512i shift = _mm512_maskz_slli_epi32(kAll16, _mm512_and_si512(id, three), 1);
    const __m512i keep = _mm512_maskz_andnot_epi32(kAll16, _mm512_maskz_sllv_epi32(kAll16, three, shift), byte_bits);
    const __m512i put = _mm512_maskz_sllv_epi32(kAll16, code, shift);
    _mm512_storeu_si512(&writes->byte_idx[16 * h], _mm512_maskz_srli_epi32(kAll16, id, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&writes->keep[16 * h]), _mm512_maskz_cvtepi32_epi8(kAll16, keep));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&writes->put[16 * h]), _mm512_maskz_cvtepi32_epi8(kAll16, put));
  }
  return static_cast<uint32_t>(_tzcnt_u64(last_end)) + 1;
}
#endif

// Visits the ids of a list whose header was read (*fread_pp at the deltas).
// Ids must lie below raw_sample_ct; with kStrict they must also increase
// strictly (deltalists, whose length counts distinct samples). A difflist
// that repeats a sample only writes its code twice, so difflists are walked
// without that check.
template <bool kStrict, typename Visit>
PglErr WalkListIds(const unsigned char* fread_end, const unsigned char* group_info, uint32_t list_len,
                   uint32_t raw_sample_ct, const unsigned char** fread_pp, Visit&& visit) {
  const uint32_t id_bytes = BytesPerSampleId(raw_sample_ct);
  const unsigned char* p = *fread_pp;
  uint64_t sample_idx = 0;
  for (uint32_t group_first = 0; group_first < list_len; group_first += kListGroupSize) {
    const uint64_t group_start = LoadPartialWord(&group_info[(group_first / kListGroupSize) * id_bytes], id_bytes);
    if (kStrict && group_first && group_start <= sample_idx) return PglErr::Malformed;
    sample_idx = group_start;
    const uint32_t group_end = (list_len - group_first > kListGroupSize) ? group_first + kListGroupSize : list_len;
    for (uint32_t i = group_first;;) {
      if (sample_idx >= raw_sample_ct) return PglErr::Malformed;
      visit(i, static_cast<uint32_t>(sample_idx));
      if (++i == group_end) break;
      const uint32_t delta = ReadDelta(&p, fread_end);
      if (delta >= kInvalidVarint || (kStrict && !delta)) return PglErr::Malformed;
      sample_idx += delta;
    }
  }
  *fread_pp = p;
  return PglErr::Success;
}

}  // namespace

uint32_t ReadVarint(const unsigned char** fread_pp, const unsigned char* fread_end) {
  return ReadVarintBounded(fread_pp, fread_end);
}

PglErr ParseDifflistHeader(const unsigned char* fread_end, uint32_t raw_sample_ct, const unsigned char** fread_pp,
                           uint64_t* raregeno, const unsigned char** group_info_ptr, uint32_t* difflist_len_ptr) {
  const unsigned char* p = *fread_pp;
  const uint32_t list_len = ReadVarintBounded(&p, fread_end);
  *difflist_len_ptr = list_len;
  if (list_len >= kInvalidVarint) return PglErr::Malformed;
  *group_info_ptr = p;
  *fread_pp = p;
  if (!list_len) return PglErr::Success;
  // A list may name at most one sample in eight.
  if (list_len > raw_sample_ct / 8) return PglErr::Malformed;
  const uint64_t group_ct = DivUp(list_len, kListGroupSize);
  const uint64_t header_bytes = group_ct * (BytesPerSampleId(raw_sample_ct) + 1) - 1;
  if (static_cast<uint64_t>(fread_end - p) < header_bytes) return PglErr::Malformed;
  p += header_bytes;
  if (raregeno) {
    const uint64_t code_bytes = DivUp(list_len, 4);
    if (static_cast<uint64_t>(fread_end - p) < code_bytes) return PglErr::Malformed;
    memcpy(raregeno, p, code_bytes);
    p += code_bytes;
  }
  *fread_pp = p;
  return PglErr::Success;
}

namespace {

// Writes difflist codes straight into the genovec.
class InPlaceWriter {
 public:
  explicit InPlaceWriter(uint64_t* genovec) : genovec_(genovec) {}
  void Reach(uint32_t) {}
  void Write(uint32_t sample_idx, uint64_t code) { ReplaceEntry(sample_idx, code, genovec_); }
  void Put(uint32_t sample_idx, uint64_t code) { Write(sample_idx, code); }
  void Finish() {}
  uint64_t* genovec() const { return genovec_; }

 private:
  uint64_t* genovec_;
};

// Copies a base genovec into the output block by block, just ahead of the
// codes written over it, so that each block is patched while it is still in
// the nearest cache.
class OverBaseWriter {
 public:
  OverBaseWriter(const uint64_t* base, uint64_t word_ct, uint64_t* genovec)
      : base_(base), genovec_(genovec), word_ct_(word_ct) {}
  // Makes sure the words up to the one holding sample_idx are copied.
  void Reach(uint32_t sample_idx) {
    const uint64_t widx = sample_idx / kBitsPerWordD2;
    if (widx < copied_) return;
    uint64_t end = (widx / kBlockWords + 1) * kBlockWords;
    if (end > word_ct_) end = word_ct_;
    memcpy(&genovec_[copied_], &base_[copied_], (end - copied_) * kBytesPerWord);
    copied_ = end;
  }
  void Write(uint32_t sample_idx, uint64_t code) { ReplaceEntry(sample_idx, code, genovec_); }
  void Put(uint32_t sample_idx, uint64_t code) {
    Reach(sample_idx);
    Write(sample_idx, code);
  }
  void Finish() {
    memcpy(&genovec_[copied_], &base_[copied_], (word_ct_ - copied_) * kBytesPerWord);
    copied_ = word_ct_;
  }
  uint64_t* genovec() const { return genovec_; }

 private:
  static constexpr uint64_t kBlockWords = 256;  // 2 KiB
  const uint64_t* base_;
  uint64_t* genovec_;
  uint64_t word_ct_;
  uint64_t copied_ = 0;
};

// Where a walk through a difflist's deltas is: the next delta at p, the
// continuation bits of a 64-byte window of the deltas and the offset of p in
// it (above 56: fewer than 8 bytes of the window left), and the last id.
struct DeltaCursor {
  const unsigned char* p;
  uint64_t window_bits;
  uint64_t window_off;
  uint64_t sample_idx;
};

// Applies entries j to half_ct - 1 of a half group (32 entries, fewer at the
// end of the list) whose codes are in codes from bit 0, every entry a delta
// from the one before.
//
// Most deltas take one or two bytes, and they are taken four at a time. The
// place of the next four follows from the continuation bits alone, so those
// bits are gathered 64 bytes at a time ahead of the decoding: each step then
// waits only for one table look-up in a register, not for a load from the
// record and the arithmetic on it. The gathered bits cover whole 64-byte
// windows that lie inside the record; near its end, each step gathers the bits
// of its own 8-byte load, and the last few deltas and any longer than two bytes
// go one at a time through the bounded reader.
template <typename Writer>
inline PglErr ApplyHalfGroup(const unsigned char* fread_end, uint32_t raw_sample_ct, uint32_t j, uint32_t half_ct,
                             uint64_t codes, DeltaCursor& c, Writer& out) {
  const unsigned char* p = c.p;
  uint64_t window_bits = c.window_bits;
  uint64_t window_off = c.window_off;
  uint64_t sample_idx = c.sample_idx;
  while (half_ct - j >= 4) {
    const DeltaQuad* quad;
    if (window_off <= 56) {
      quad = &kDeltaQuadLayouts.entry[(window_bits >> window_off) & 0xFF];
    } else if (fread_end - p >= 64) {
      window_off = 0;
      window_bits = ContinuationBits64(p);
      quad = &kDeltaQuadLayouts.entry[window_bits & 0xFF];
    } else if (fread_end - p >= 8) {
      quad = &kDeltaQuadLayouts.entry[ContinuationBits(LoadWordUnaligned(p))];
    } else {
      break;
    }
    const uint32_t len = quad->len;
    // A delta of three bytes or more: leave it to the plain loop.
    if (!len) break;
    // All four lie in the 8 bytes from p, inside the record. The ids stay
    // in range when the last of the four does (deltas are not negative).
    const uint64_t id0 = sample_idx + DeltaAt(p, quad->mask[0]);
    const uint64_t id1 = id0 + DeltaAt(&p[quad->start[0]], quad->mask[1]);
    const uint64_t id2 = id1 + DeltaAt(&p[quad->start[1]], quad->mask[2]);
    sample_idx = id2 + DeltaAt(&p[quad->start[2]], quad->mask[3]);
    if (sample_idx >= raw_sample_ct) return PglErr::Malformed;
    p += len;
    window_off += len;
    out.Reach(static_cast<uint32_t>(sample_idx));
    out.Write(static_cast<uint32_t>(id0), codes & 3);
    out.Write(static_cast<uint32_t>(id1), (codes >> 2) & 3);
    out.Write(static_cast<uint32_t>(id2), (codes >> 4) & 3);
    out.Write(static_cast<uint32_t>(sample_idx), (codes >> 6) & 3);
    codes >>= 8;
    j += 4;
  }
  for (; j != half_ct; ++j) {
    const unsigned char* const before = p;
    const uint32_t delta = ReadDelta(&p, fread_end);
    if (delta >= kInvalidVarint) return PglErr::Malformed;
    window_off += static_cast<uint64_t>(p - before);
    sample_idx += delta;
    if (sample_idx >= raw_sample_ct) return PglErr::Malformed;
    out.Put(static_cast<uint32_t>(sample_idx), codes & 3);
    codes >>= 2;
  }
  c = DeltaCursor{p, window_bits, window_off, sample_idx};
  return PglErr::Success;
}

// What a half-group decoder of ApplyDifflistBody did with a half group.
enum class HalfGroupResult {
  kDone,       // applied every entry and moved the cursor past them
  kLeft,       // touched nothing: the walk of ApplyHalfGroup takes the half group
  kMalformed,  // an id lies past the last sample
};

// The half-group decoder of processors without the wide one: leaves every
// half group to ApplyHalfGroup.
struct PortableHalfGroups {
  template <typename Writer>
  HalfGroupResult Decode(const unsigned char*, uint32_t, uint32_t, uint32_t, uint64_t, DeltaCursor&, Writer&) {
    return HalfGroupResult::kLeft;
  }
  template <typename Writer>
  void Flush(Writer&) {}
};

#if defined(TARVEX_CPU_X86)
// Decodes whole half groups with DecodeHalfGroupWide where it can. The writes
// of one half group are made after the next one is decoded: by then the
// vector stores that hold them have reached the cache, and the loads of them
// do not wait for those stores. Flush makes the writes still pending.
struct WideHalfGroups {
  template <typename Writer>
  __attribute__((target(PGENIO_WIDE_TARGET))) HalfGroupResult Decode(const unsigned char* fread_end,
                                                                     uint32_t raw_sample_ct, uint32_t lead,
                                                                     uint32_t half_ct, uint64_t codes, DeltaCursor& c,
                                                                     Writer& out) {
    if (half_ct <= lead) return HalfGroupResult::kLeft;
    uint32_t last_id;
    const uint32_t used = DecodeHalfGroupWide(c.p, fread_end, lead, half_ct - lead, static_cast<uint32_t>(c.sample_idx),
                                              codes, &writes[next], &last_id);
    if (!used) return HalfGroupResult::kLeft;
    // Ids only grow within a group: the last one in range means all are.
    if (last_id >= raw_sample_ct) return HalfGroupResult::kMalformed;
    c.p += used;
    c.window_off = 64;
    c.sample_idx = last_id;
    out.Reach(last_id);
    if (pending_ct) ApplyEntryWrites(writes[next ^ 1], pending_ct, out.genovec());
    pending_ct = half_ct;
    next ^= 1;
    return HalfGroupResult::kDone;
  }
  template <typename Writer>
  void Flush(Writer& out) {
    if (pending_ct) ApplyEntryWrites(writes[next ^ 1], pending_ct, out.genovec());
    pending_ct = 0;
  }

  EntryWrites writes[2];
  uint32_t pending_ct = 0;
  uint32_t next = 0;
};
#endif

// Walks a difflist whose header was read (codes in raregeno, *fread_pp at the
// deltas) and hands each (sample, code) to `out`. The walk of WalkListIds, by
// halves of 32 entries so that each half's codes come from one word: this is
// the LD-compressed read path. Each half group goes to the HalfGroups decoder
// first and to ApplyHalfGroup when that leaves it. Written once, compiled
// into one thin wrapper per decoder (and so per processor target).
template <typename HalfGroups, typename Writer>
__attribute__((always_inline)) inline PglErr ApplyDifflistBody(const unsigned char* fread_end,
                                                               const unsigned char* group_info, uint32_t list_len,
                                                               uint32_t raw_sample_ct, const uint64_t* raregeno,
                                                               const unsigned char** fread_pp, Writer& out) {
  const uint32_t id_bytes = BytesPerSampleId(raw_sample_ct);
  DeltaCursor c{*fread_pp, 0, 64, 0};
  HalfGroups fast;
  for (uint32_t group_first = 0; group_first < list_len; group_first += kListGroupSize) {
    c.sample_idx = LoadPartialWord(&group_info[(group_first / kListGroupSize) * id_bytes], id_bytes);
    const uint32_t group_ct = (list_len - group_first > kListGroupSize) ? kListGroupSize : list_len - group_first;
    for (uint32_t half_first = 0; half_first < group_ct; half_first += kBitsPerWordD2) {
      uint64_t codes = raregeno[(group_first + half_first) / kBitsPerWordD2];
      const uint32_t half_ct = (group_ct - half_first > kBitsPerWordD2) ? kBitsPerWordD2 : group_ct - half_first;
      const uint32_t lead = !half_first;
      const HalfGroupResult taken = fast.Decode(fread_end, raw_sample_ct, lead, half_ct, codes, c, out);
      if (taken == HalfGroupResult::kDone) continue;
      if (taken == HalfGroupResult::kMalformed) return PglErr::Malformed;
      fast.Flush(out);
      if (lead) {
        if (c.sample_idx >= raw_sample_ct) return PglErr::Malformed;
        out.Put(static_cast<uint32_t>(c.sample_idx), codes & 3);
        codes >>= 2;
      }
      // A copy of the cursor goes to the portable walk, so that c itself can
      // stay in registers.
      DeltaCursor slow = c;
      const PglErr reterr = ApplyHalfGroup(fread_end, raw_sample_ct, lead, half_ct, codes, slow, out);
      if (reterr != PglErr::Success) return reterr;
      c = slow;
    }
  }
  fast.Flush(out);
  out.Finish();
  *fread_pp = c.p;
  return PglErr::Success;
}

template <typename Writer>
PglErr ApplyDifflistCodes(const unsigned char* fread_end, const unsigned char* group_info, uint32_t list_len,
                          uint32_t raw_sample_ct, const uint64_t* raregeno, const unsigned char** fread_pp,
                          Writer& out) {
  return ApplyDifflistBody<PortableHalfGroups>(fread_end, group_info, list_len, raw_sample_ct, raregeno, fread_pp, out);
}

#if defined(TARVEX_CPU_X86)
// Compiled for the wide target as a whole (flatten: the body, the decoder
// and ApplyHalfGroup all inlined here).
template <typename Writer>
__attribute__((flatten, target(PGENIO_WIDE_TARGET))) PglErr ApplyDifflistCodesWide(
    const unsigned char* fread_end, const unsigned char* group_info, uint32_t list_len, uint32_t raw_sample_ct,
    const uint64_t* raregeno, const unsigned char** fread_pp, Writer& out) {
  return ApplyDifflistBody<WideHalfGroups>(fread_end, group_info, list_len, raw_sample_ct, raregeno, fread_pp, out);
}
#endif

// Applies a difflist with the walk the processor features allow.
template <typename Writer>
PglErr ApplyDifflist(const unsigned char* fread_end, const unsigned char* group_info, uint32_t list_len,
                     uint32_t raw_sample_ct, const uint64_t* raregeno, const unsigned char** fread_pp, Writer& out) {
#if defined(TARVEX_CPU_X86)
  constexpr uint32_t kWide = util::kCpuAvx512 | util::kCpuAvx512Vbmi2 | util::kCpuBmi2;
  if (util::HasCpuFeatures(kWide)) {
    return ApplyDifflistCodesWide(fread_end, group_info, list_len, raw_sample_ct, raregeno, fread_pp, out);
  }
#endif
  return ApplyDifflistCodes(fread_end, group_info, list_len, raw_sample_ct, raregeno, fread_pp, out);
}

}  // namespace

PglErr ParseAndApplyDifflist(const unsigned char* fread_end, const unsigned char** fread_pp, PgenReaderStruct* pgrp,
                             uint64_t* genovec) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  const unsigned char* group_info;
  uint32_t list_len;
  const PglErr reterr =
      ParseDifflistHeader(fread_end, raw_sample_ct, fread_pp, pgrp->raregeno_buf, &group_info, &list_len);
  if (reterr != PglErr::Success || !list_len) return reterr;
  InPlaceWriter out(genovec);
  return ApplyDifflist(fread_end, group_info, list_len, raw_sample_ct, pgrp->raregeno_buf, fread_pp, out);
}

PglErr ParseAndApplyDifflistOverBase(const unsigned char* fread_end, const uint64_t* base_genovec,
                                     const unsigned char** fread_pp, PgenReaderStruct* pgrp, uint64_t* genovec) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  const unsigned char* group_info;
  uint32_t list_len;
  const PglErr reterr =
      ParseDifflistHeader(fread_end, raw_sample_ct, fread_pp, pgrp->raregeno_buf, &group_info, &list_len);
  if (reterr != PglErr::Success) return reterr;
  OverBaseWriter out(base_genovec, DivUp(raw_sample_ct, kBitsPerWordD2), genovec);
  if (!list_len) {
    out.Finish();
    return PglErr::Success;
  }
  return ApplyDifflist(fread_end, group_info, list_len, raw_sample_ct, pgrp->raregeno_buf, fread_pp, out);
}

PglErr ParseAndApplyDifflistSubset(const unsigned char* fread_end, const uint64_t* sample_subset,
                                   const uint32_t* subset_cumulative_popcounts, uint32_t sample_ct,
                                   const unsigned char** fread_pp, PgenReaderStruct* pgrp, uint64_t* genovec) {
  const uint32_t raw_sample_ct = pgrp->info.raw_sample_ct;
  if (sample_ct == raw_sample_ct) return ParseAndApplyDifflist(fread_end, fread_pp, pgrp, genovec);
  uint64_t* raregeno = pgrp->raregeno_buf;
  const unsigned char* group_info;
  uint32_t list_len;
  const PglErr reterr = ParseDifflistHeader(fread_end, raw_sample_ct, fread_pp, raregeno, &group_info, &list_len);
  if (reterr != PglErr::Success || !list_len) return reterr;
  return WalkListIds<false>(
      fread_end, group_info, list_len, raw_sample_ct, fread_pp, [&](uint32_t i, uint32_t sample_idx) {
        if (!IsSet(sample_subset, sample_idx)) return;
        AssignQuaterarrEntry(RawToSubsetIdx(sample_subset, subset_cumulative_popcounts, sample_idx),
                             GetQuaterarrEntry(raregeno, i), genovec);
      });
}

PglErr SkipDeltalistIds(const unsigned char* fread_end, const unsigned char* group_info, uint32_t difflist_len,
                        uint32_t raw_sample_ct, uint32_t has_genotypes, const unsigned char** fread_pp) {
  const uint64_t group_ct = DivUp(difflist_len, kListGroupSize);
  const unsigned char* p = &group_info[group_ct * BytesPerSampleId(raw_sample_ct)];
  if (static_cast<uint64_t>(fread_end - p) < group_ct - 1) return PglErr::Malformed;
  const uint64_t extra_byte_sum = BytesumArr(p, group_ct - 1);
  p += group_ct - 1;
  // Every full group's 63 deltas take 63 bytes plus its stored extra.
  uint64_t skip = (group_ct - 1) * (kListGroupSize - 1) + extra_byte_sum;
  if (has_genotypes) skip += DivUp(difflist_len, 4);
  if (static_cast<uint64_t>(fread_end - p) < skip) return PglErr::Malformed;
  p += skip;
  // The last group's deltas: count varint terminators (bit 7 clear).
  uint32_t remaining = (difflist_len - 1) % kListGroupSize;
  while (remaining >= 8 && fread_end - p >= 8) {
    remaining -= PopcountWord(~LoadWordUnaligned(p) & 0x8080808080808080ULL);
    p += 8;
  }
  while (remaining) {
    if (p >= fread_end) return PglErr::Malformed;
    if (!(*p++ & 0x80)) --remaining;
  }
  *fread_pp = p;
  return PglErr::Success;
}

PglErr ParseAndSaveDeltalist(const unsigned char* fread_end, uint32_t raw_sample_ct, const unsigned char** fread_pp,
                             uint32_t* deltalist, uint32_t* deltalist_len_ptr) {
  const unsigned char* group_info;
  const PglErr reterr =
      ParseDifflistHeader(fread_end, raw_sample_ct, fread_pp, nullptr, &group_info, deltalist_len_ptr);
  if (reterr != PglErr::Success || !*deltalist_len_ptr) return reterr;
  return WalkListIds<true>(fread_end, group_info, *deltalist_len_ptr, raw_sample_ct, fread_pp,
                           [&](uint32_t i, uint32_t sample_idx) { deltalist[i] = sample_idx; });
}

PglErr ParseAndSaveDeltalistAsBitarr(const unsigned char* fread_end, uint32_t raw_sample_ct,
                                     const unsigned char** fread_pp, uint64_t* deltalist_include,
                                     uint32_t* deltalist_len_ptr) {
  const unsigned char* group_info;
  const PglErr reterr =
      ParseDifflistHeader(fread_end, raw_sample_ct, fread_pp, nullptr, &group_info, deltalist_len_ptr);
  if (reterr != PglErr::Success) return reterr;
  memset(deltalist_include, 0, DivUp(raw_sample_ct, kBitsPerWord) * kBytesPerWord);
  if (!*deltalist_len_ptr) return PglErr::Success;
  return WalkListIds<true>(fread_end, group_info, *deltalist_len_ptr, raw_sample_ct, fread_pp,
                           [&](uint32_t, uint32_t sample_idx) { SetBit(sample_idx, deltalist_include); });
}

}  // namespace pgenio
