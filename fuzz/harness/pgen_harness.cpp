// PGEN and PLINK 1 .bed inputs: opened in the provider's three steps (with the
// allele counts loaded when the file stores them), so that the index can be
// checked before the reader arena is allocated; then every variant read in
// order, and read again (all of them, or kMaxRereads in larger files) in a
// scrambled order with both allele orientations and for a sample subset
// through a second reader, with hard calls and dosages compared between all
// of them. A variant of more than two
// alleles is read as the provider reads it: allele 1, dosages through
// PgrGetMultiallelic1D.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "harness_state.h"
#include "pgenio/pgenio_internal.h"

namespace tarvex_fuzz {

namespace {

using pgenio::PglErr;

// Bounds that keep one input to milliseconds; larger files are skipped after
// phase 1 (a sample count above 2^20 is needed only for 4-byte sample ids).
constexpr uint32_t kMaxSamples = 1u << 20;
constexpr uint32_t kMaxVariants = 1u << 17;
constexpr uint64_t kMaxCalls = 1u << 20;  // samples times variants
// Variants read again by the scrambled and the subset passes: every variant
// is read in order, but a file of many small records would spend most of its
// run reading them twice more (65,537 variants: 25 ms a run), so larger files
// have a random choice of them read out of order, and a random stretch of
// consecutive ones (the provider's usual path) read for the subset.
constexpr uint32_t kMaxRereads = 2048;
// A file within those bounds never needs a reader arena this large: the
// largest legitimate record is 4.25 bytes per sample plus tracks.
constexpr uint64_t kMaxReaderArenaBytes = 64ULL << 20;
// Largest valid dosage: two copies in units of 1/16384.
constexpr uint16_t kMaxDosage = 32768;

uint64_t DivUp(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

// A 64-byte-aligned block of exactly the requested size, so that the address
// sanitizer reports any access past it.
class Block {
 public:
  Block() = default;
  ~Block() { std::free(ptr_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  [[nodiscard]] bool Allocate(uint64_t bytes) {
    std::free(ptr_);
    ptr_ = nullptr;
    void* p = nullptr;
    if (posix_memalign(&p, 64, bytes ? bytes : 1)) return false;
    ptr_ = p;
    return true;
  }
  template <typename T>
  T* As() const {
    return static_cast<T*>(ptr_);
  }

 private:
  void* ptr_ = nullptr;
};

// The file opened as the provider opens it, and a second opening of the same
// path with a reader (and file handle) of its own; each frees its memory.
struct OpenPgen {
  pgenio::PgenFileStruct files[2];
  OpenPgen() {
    pgenio::PreinitPgenFile(&files[0]);
    pgenio::PreinitPgenFile(&files[1]);
  }
  ~OpenPgen() {
    (void)pgenio::CleanupPgenFile(&files[1]);
    (void)pgenio::CleanupPgenFile(&files[0]);
  }
};

// Opening messages begin "Error: ", end with a newline and are terminated
// inside the buffer.
[[nodiscard]] bool ErrorTextWellFormed(const char* text) {
  const void* nul = std::memchr(text, 0, pgenio::kPglErrorTextBytes);
  if (!nul) return false;
  const size_t len = static_cast<size_t>(static_cast<const char*>(nul) - text);
  return len > 8 && std::strncmp(text, "Error: ", 7) == 0 && text[len - 1] == '\n';
}

uint32_t Code(const uint64_t* genovec, uint32_t idx) {
  return static_cast<uint32_t>(genovec[idx / 32] >> (2 * (idx % 32))) & 3;
}

bool BitSet(const uint64_t* bits, uint32_t idx) { return (bits[idx / 64] >> (idx % 64)) & 1; }

// Every entry's code turned to the allele-0 orientation (0 and 2 swap).
uint64_t InvertedWord(uint64_t word) { return word ^ ((~word & 0x5555555555555555ULL) << 1); }

// The words of a genovec with the entries from entry_ct on cleared.
void CopyCodes(const uint64_t* genovec, uint32_t entry_ct, uint64_t* out) {
  const uint32_t word_ct = static_cast<uint32_t>(DivUp(entry_ct, 32));
  std::memcpy(out, genovec, word_ct * 8ULL);
  if (entry_ct % 32) out[word_ct - 1] &= (uint64_t{1} << (2 * (entry_ct % 32))) - 1;
}

// The first entry where got (entry_ct entries) differs from want, turned to
// allele 0 when `inverted`; -1 when none does.
int64_t FirstDifference(const uint64_t* got, const uint64_t* want, uint32_t entry_ct, bool inverted) {
  const uint32_t word_ct = static_cast<uint32_t>(DivUp(entry_ct, 32));
  for (uint32_t w = 0; w < word_ct; ++w) {
    uint64_t mask = ~uint64_t{0};
    if (w + 1 == word_ct && entry_ct % 32) mask = (uint64_t{1} << (2 * (entry_ct % 32))) - 1;
    const uint64_t expected = (inverted ? InvertedWord(want[w]) : want[w]) & mask;
    const uint64_t diff = (got[w] & mask) ^ expected;
    if (diff) return int64_t{w} * 32 + __builtin_ctzll(diff) / 2;
  }
  return -1;
}

// Everything the reads in order returned, per variant.
struct Expected {
  std::vector<PglErr> get1;
  std::vector<PglErr> get1d;
  std::vector<uint64_t> codes1;  // genovec words from PgrGet1, entries past the samples cleared
  std::vector<uint32_t> dosage_ct;
  std::vector<uint64_t> present;  // presence bit words from PgrGet1D
  std::vector<uint64_t> value_start;
  std::vector<uint16_t> values;
};

// Checks one successful PgrGet1D result: counts, presence bits, value range.
[[nodiscard]] int CheckDosageResult(const pgenio::PgenFileInfoStruct& info, uint32_t vidx, uint32_t sample_ct,
                                    const uint64_t* present, const uint16_t* values, uint32_t dosage_ct) {
  if (dosage_ct > sample_ct) {
    return Violation("variant %u: dosage count %u above the sample count %u", vidx, dosage_ct, sample_ct);
  }
  const uint32_t vrtype = pgenio::GetPgfiVrtype(&info, vidx);
  if (!(vrtype & pgenio::kVrtypeDosageMask) || vrtype == pgenio::kVrtypePlink1) {
    if (dosage_ct) return Violation("variant %u: dosages without a dosage track", vidx);
    return 0;
  }
  uint64_t set = 0;
  const uint32_t word_ct = static_cast<uint32_t>(DivUp(sample_ct, 64));
  for (uint32_t w = 0; w < word_ct; ++w) set += __builtin_popcountll(present[w]);
  if (set != dosage_ct) {
    return Violation("variant %u: %llu presence bits for a dosage count of %u", vidx,
                     static_cast<unsigned long long>(set), dosage_ct);
  }
  if ((sample_ct % 64) && (present[word_ct - 1] >> (sample_ct % 64))) {
    return Violation("variant %u: presence bits set past the last sample", vidx);
  }
  for (uint32_t i = 0; i < dosage_ct; ++i) {
    if (values[i] > kMaxDosage) {
      return Violation("variant %u: dosage value %u above %u returned as success", vidx, values[i], kMaxDosage);
    }
  }
  return 0;
}

uint32_t AlleleCt(const pgenio::PgenFileInfoStruct& info, uint32_t vidx) {
  return info.allele_idx_offsets
             ? static_cast<uint32_t>(info.allele_idx_offsets[vidx + 1] - info.allele_idx_offsets[vidx])
             : 2;
}

// Hard calls and dosages of allele `allele` as the provider asks for them: in
// a file with allele counts, allele 1 through the patched read (PgrGet1D
// would stop on a multiallelic variant's dosages, and would read a damaged
// two-allele record's genotype part past its patch tracks).
PglErr Get1D(const uint64_t* subset, const uint32_t* cumulative, uint32_t sample_ct, uint32_t vidx, uint8_t allele,
             pgenio::PgenReaderStruct* reader, uint64_t* genovec, uint64_t* present, uint16_t* values,
             uint32_t* dosage_ct) {
  if (reader->info.allele_idx_offsets && allele == 1) {
    return pgenio::PgrGetMultiallelic1D(subset, cumulative, sample_ct, vidx, reader, genovec, present, values,
                                        dosage_ct);
  }
  return pgenio::PgrGet1D(subset, cumulative, sample_ct, vidx, allele, reader, genovec, present, values, dosage_ct);
}

class PgenRun {
 public:
  PgenRun(OpenPgen* file, uint64_t seed) : file_(file), rng_(seed) {}

  [[nodiscard]] int Run(const std::string& path) {
    const pgenio::PgenFileInfoStruct& info = file_->files[0].info;
    n_ = info.raw_sample_ct;
    variant_ct_ = info.raw_variant_ct;
    char err[pgenio::kPglErrorTextBytes];
    if (pgenio::PgenFileOpenReader(nullptr, 0, &file_->files[0], err) != PglErr::Success) return 0;
    MutableStats().opened = true;
    if (!AllocateOutputs(n_)) return 0;
    if (ReadInOrder()) return 1;
    if (ReadScrambled()) return 1;
    return ReadSubset(path);
  }

 private:
  [[nodiscard]] bool AllocateOutputs(uint32_t sample_ct) {
    // Exactly what the reading functions promise to stay within.
    return genovec_.Allocate(DivUp(sample_ct, 64) * 16) && present_.Allocate(DivUp(sample_ct, 64) * 8) &&
           values_.Allocate(2ULL * sample_ct);
  }

  [[nodiscard]] int ReadInOrder() {
    pgenio::PgenReaderStruct* reader = &file_->files[0].reader;
    const pgenio::PgenFileInfoStruct& info = file_->files[0].info;
    expected_.get1.resize(variant_ct_);
    expected_.get1d.resize(variant_ct_);
    code_words_ = static_cast<uint32_t>(DivUp(n_, 32));
    bit_words_ = static_cast<uint32_t>(DivUp(n_, 64));
    expected_.codes1.assign(uint64_t{variant_ct_} * code_words_, 0);
    expected_.dosage_ct.assign(variant_ct_, 0);
    expected_.present.assign(uint64_t{variant_ct_} * bit_words_, 0);
    expected_.value_start.assign(uint64_t{variant_ct_} + 1, 0);
    uint64_t* genovec = genovec_.As<uint64_t>();
    uint64_t* present = present_.As<uint64_t>();
    uint16_t* values = values_.As<uint16_t>();
    FuzzStats& stats = MutableStats();
    for (uint32_t v = 0; v < variant_ct_; ++v) {
      expected_.value_start[v] = expected_.values.size();
      const PglErr get1 = pgenio::PgrGet1(nullptr, nullptr, n_, v, 1, reader, genovec);
      expected_.get1[v] = get1;
      uint64_t* codes = &expected_.codes1[uint64_t{v} * code_words_];
      if (get1 == PglErr::Success) CopyCodes(genovec, n_, codes);
      uint32_t dosage_ct = 0;
      std::memset(present, 0, DivUp(n_, 64) * 8);
      const PglErr get1d = Get1D(nullptr, nullptr, n_, v, 1, reader, genovec, present, values, &dosage_ct);
      expected_.get1d[v] = get1d;
      (get1 == PglErr::Success ? stats.reads_ok : stats.reads_failed) += 1;
      (get1d == PglErr::Success ? stats.reads_ok : stats.reads_failed) += 1;
      if (get1d != PglErr::Success) continue;
      // PgrGet1D checks the genotype part as PgrGet1 does, and more besides.
      if (get1 != PglErr::Success) {
        return Violation("variant %u: PgrGet1D reads a record that PgrGet1 refuses with code %u", v,
                         static_cast<uint32_t>(get1));
      }
      if (CheckDosageResult(info, v, n_, present, values, dosage_ct)) return 1;
      const int64_t s = FirstDifference(genovec, codes, n_, false);
      if (s >= 0) {
        return Violation("variant %u sample %lld: PgrGet1 gives %u, PgrGet1D %u", v, static_cast<long long>(s),
                         Code(codes, static_cast<uint32_t>(s)), Code(genovec, static_cast<uint32_t>(s)));
      }
      expected_.dosage_ct[v] = dosage_ct;
      if (dosage_ct) {
        std::memcpy(&expected_.present[uint64_t{v} * bit_words_], present, bit_words_ * 8ULL);
        expected_.values.insert(expected_.values.end(), values, values + dosage_ct);
      }
    }
    expected_.value_start[variant_ct_] = expected_.values.size();
    return 0;
  }

  // The same reader in a scrambled order (at most kMaxRereads variants): the
  // LD base cache must give the same answers whatever was read before.
  [[nodiscard]] int ReadScrambled() {
    std::vector<uint32_t> order(variant_ct_);
    for (uint32_t v = 0; v < variant_ct_; ++v) order[v] = v;
    // The first `picked` places of a Fisher-Yates shuffle.
    const uint32_t picked = variant_ct_ < kMaxRereads ? variant_ct_ : kMaxRereads;
    for (uint32_t i = 0; i < picked; ++i) std::swap(order[i], order[i + rng_.Below(variant_ct_ - i)]);
    order.resize(picked);
    pgenio::PgenReaderStruct* reader = &file_->files[0].reader;
    uint64_t* genovec = genovec_.As<uint64_t>();
    uint64_t* present = present_.As<uint64_t>();
    uint16_t* values = values_.As<uint16_t>();
    for (uint32_t v : order) {
      // Allele 0 reads the genotype part of a record with multiallelic tracks
      // (its counts stay right), where allele 1 needs the allele counts: the
      // in-order read of allele 1 cannot stand as the expected result.
      const bool multiallelic = pgenio::GetPgfiVrtype(&file_->files[0].info, v) & pgenio::kVrtypeMultiallelic;
      const uint32_t allele = static_cast<uint32_t>(rng_.Below(2));
      const PglErr get1 = pgenio::PgrGet1(nullptr, nullptr, n_, v, allele, reader, genovec);
      if (multiallelic && !allele) {
        // Nothing to compare with.
      } else if (get1 != expected_.get1[v]) {
        return Violation("variant %u: PgrGet1 gives code %u out of order, %u in order", v, static_cast<uint32_t>(get1),
                         static_cast<uint32_t>(expected_.get1[v]));
      }
      const uint64_t* codes = &expected_.codes1[uint64_t{v} * code_words_];
      // Allele 0 of a patched record is not allele 1 turned around (0/2 is
      // one copy of allele 0 but none of allele 1).
      if (get1 == PglErr::Success && expected_.get1[v] == PglErr::Success && !(multiallelic && !allele)) {
        const int64_t s = FirstDifference(genovec, codes, n_, !allele);
        if (s >= 0) {
          return Violation("variant %u sample %lld: allele %u read out of order gives %u", v, static_cast<long long>(s),
                           allele, Code(genovec, static_cast<uint32_t>(s)));
        }
      }
      uint8_t allele_d = static_cast<uint8_t>(rng_.Below(2));
      if (AlleleCt(file_->files[0].info, v) > 2) allele_d = 1;
      uint32_t dosage_ct = 0;
      const PglErr get1d = Get1D(nullptr, nullptr, n_, v, allele_d, reader, genovec, present, values, &dosage_ct);
      if (multiallelic && !allele_d) continue;
      if (get1d != expected_.get1d[v]) {
        return Violation("variant %u: PgrGet1D gives code %u out of order, %u in order", v,
                         static_cast<uint32_t>(get1d), static_cast<uint32_t>(expected_.get1d[v]));
      }
      if (get1d != PglErr::Success) continue;
      if (expected_.get1[v] == PglErr::Success) {
        const int64_t s = FirstDifference(genovec, codes, n_, !allele_d);
        if (s >= 0) {
          return Violation("variant %u sample %lld: PgrGet1D allele %u out of order gives %u", v,
                           static_cast<long long>(s), allele_d, Code(genovec, static_cast<uint32_t>(s)));
        }
      }
      if (dosage_ct != expected_.dosage_ct[v]) {
        return Violation("variant %u: %u dosages out of order, %u in order", v, dosage_ct, expected_.dosage_ct[v]);
      }
      const uint16_t* want_values = expected_.values.data() + expected_.value_start[v];
      for (uint32_t i = 0; i < dosage_ct; ++i) {
        const uint32_t want = allele_d ? want_values[i] : kMaxDosage - want_values[i];
        if (values[i] != want) {
          return Violation("variant %u: dosage %u out of order is %u, expected %u", v, i, values[i], want);
        }
      }
      if (dosage_ct && std::memcmp(present, &expected_.present[uint64_t{v} * bit_words_], bit_words_ * 8ULL)) {
        return Violation("variant %u: dosage presence differs out of order", v);
      }
    }
    return 0;
  }

  // A second reader (its own opening and file handle) with a sample subset,
  // over at most kMaxRereads consecutive variants; results must be the
  // in-order results restricted to the subset.
  [[nodiscard]] int ReadSubset(const std::string& path) {
    pgenio::PgenFileStruct* second = &file_->files[1];
    char err[pgenio::kPglErrorTextBytes];
    if (pgenio::PgenFileOpen(path.c_str(), n_, nullptr, 0, second, err) != PglErr::Success) return 0;
    pgenio::PgenReaderStruct* reader = &second->reader;
    // Zero samples read nothing and write nothing.
    uint32_t dosage_ct = 1;
    if (pgenio::PgrGet1(nullptr, nullptr, 0, 0, 1, reader, nullptr) != PglErr::Success ||
        pgenio::PgrGet1D(nullptr, nullptr, 0, 0, 1, reader, nullptr, nullptr, nullptr, &dosage_ct) != PglErr::Success ||
        dosage_ct != 0 ||
        pgenio::PgrGetMultiallelic1D(nullptr, nullptr, 0, 0, reader, nullptr, nullptr, nullptr, &dosage_ct) !=
            PglErr::Success ||
        dosage_ct != 0) {
      return Violation("a read of zero samples did not succeed with a dosage count of 0");
    }
    // Density 1/8, 1/2 or 7/8, so that both subset walks are used.
    const uint64_t density = 1 + 3 * rng_.Below(3);
    const uint32_t word_ct = static_cast<uint32_t>(DivUp(n_, 64));
    std::vector<uint64_t> subset(word_ct, 0);
    std::vector<uint32_t> selected;
    for (uint32_t s = 0; s < n_; ++s) {
      if (rng_.Below(8) < density) {
        subset[s / 64] |= uint64_t{1} << (s % 64);
        selected.push_back(s);
      }
    }
    if (selected.empty()) {
      const uint32_t s = static_cast<uint32_t>(rng_.Below(n_));
      subset[s / 64] |= uint64_t{1} << (s % 64);
      selected.push_back(s);
    }
    std::vector<uint32_t> cumulative(word_ct, 0);
    for (uint32_t w = 1; w < word_ct; ++w) cumulative[w] = cumulative[w - 1] + __builtin_popcountll(subset[w - 1]);
    const uint32_t sample_ct = static_cast<uint32_t>(selected.size());
    if (!AllocateOutputs(sample_ct)) return 0;
    uint64_t* genovec = genovec_.As<uint64_t>();
    uint64_t* present = present_.As<uint64_t>();
    uint16_t* values = values_.As<uint16_t>();
    const uint32_t first =
        variant_ct_ > kMaxRereads ? static_cast<uint32_t>(rng_.Below(variant_ct_ - kMaxRereads + 1)) : 0;
    const uint32_t end = variant_ct_ > kMaxRereads ? first + kMaxRereads : variant_ct_;
    for (uint32_t v = first; v < end; ++v) {
      const PglErr get1 = pgenio::PgrGet1(subset.data(), cumulative.data(), sample_ct, v, 1, reader, genovec);
      if (get1 != expected_.get1[v]) {
        return Violation("variant %u: PgrGet1 of %u samples gives code %u, of all %u", v, sample_ct,
                         static_cast<uint32_t>(get1), static_cast<uint32_t>(expected_.get1[v]));
      }
      const uint64_t* codes = &expected_.codes1[uint64_t{v} * code_words_];
      if (get1 == PglErr::Success) {
        for (uint32_t k = 0; k < sample_ct; ++k) {
          if (Code(genovec, k) != Code(codes, selected[k])) {
            return Violation("variant %u sample %u: subset read gives %u, full read %u", v, selected[k],
                             Code(genovec, k), Code(codes, selected[k]));
          }
        }
      }
      const PglErr get1d =
          Get1D(subset.data(), cumulative.data(), sample_ct, v, 1, reader, genovec, present, values, &dosage_ct);
      if (get1d != expected_.get1d[v]) {
        return Violation("variant %u: PgrGet1D of %u samples gives code %u, of all %u", v, sample_ct,
                         static_cast<uint32_t>(get1d), static_cast<uint32_t>(expected_.get1d[v]));
      }
      if (get1d != PglErr::Success) continue;
      if (CheckDosageResult(file_->files[0].info, v, sample_ct, present, values, dosage_ct)) return 1;
      if (expected_.get1[v] == PglErr::Success) {
        for (uint32_t k = 0; k < sample_ct; ++k) {
          if (Code(genovec, k) != Code(codes, selected[k])) {
            return Violation("variant %u sample %u: subset PgrGet1D gives %u, full read %u", v, selected[k],
                             Code(genovec, k), Code(codes, selected[k]));
          }
        }
      }
      // The full read's dosages restricted to the subset, in order.
      const uint64_t* full_present = &expected_.present[uint64_t{v} * bit_words_];
      const uint16_t* full_values = expected_.values.data() + expected_.value_start[v];
      uint32_t want_ct = 0;
      uint32_t rank = 0;
      for (uint32_t w = 0; w < bit_words_ && expected_.dosage_ct[v]; ++w) {
        for (uint64_t bits = full_present[w]; bits; bits &= bits - 1, ++rank) {
          const uint32_t s = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
          if (!BitSet(subset.data(), s)) continue;
          const uint32_t k =
              cumulative[w] + static_cast<uint32_t>(__builtin_popcountll(subset[w] & ((uint64_t{1} << (s % 64)) - 1)));
          if (want_ct >= dosage_ct || values[want_ct] != full_values[rank]) {
            return Violation("variant %u sample %u: subset dosage differs from the full read", v, s);
          }
          if (!BitSet(present, k)) return Violation("variant %u sample %u: subset dosage presence bit missing", v, s);
          ++want_ct;
        }
      }
      if (want_ct != dosage_ct) {
        return Violation("variant %u: %u subset dosages, %u expected from the full read", v, dosage_ct, want_ct);
      }
    }
    return 0;
  }

  OpenPgen* file_;
  SplitMix rng_;
  uint32_t n_ = 0;
  uint32_t variant_ct_ = 0;
  uint32_t code_words_ = 0;  // genovec words per variant in Expected
  uint32_t bit_words_ = 0;   // bitarray words per variant in Expected
  Block genovec_;
  Block present_;
  Block values_;
  Expected expected_;
};

}  // namespace

int FuzzPgen(const uint8_t* data, size_t size) {
  BeginRun();
  if (size < 1) return 0;
  const uint8_t* file_bytes = data + 1;
  const size_t file_size = size - 1;
  const std::string& path = TempInputPath("pgen");
  if (!WriteTempInput(path, file_bytes, file_size)) return 0;

  // A .bed stores no sample count: the caller's must be used (0 = unknown).
  const bool bed = file_size >= 3 && file_bytes[2] == 0x01;
  const uint32_t sample_arg = (bed && data[0]) ? data[0] : pgenio::kPgenUnknownCt;

  OpenPgen file;
  pgenio::PgenFileStruct* opened = &file.files[0];
  char err[pgenio::kPglErrorTextBytes];
  std::memset(err, 'x', sizeof err);
  PglErr reterr = pgenio::PgenFileOpenHeader(path.c_str(), pgenio::kPgenUnknownCt, sample_arg, opened, err);
  if (reterr != PglErr::Success) {
    if (opened->failed_step == pgenio::PgenFileStep::header && !ErrorTextWellFormed(err)) {
      return Violation("phase 1 failed with code %u and no proper message", static_cast<uint32_t>(reterr));
    }
    return 0;
  }
  const pgenio::PgenFileInfoStruct& info = opened->info;
  const uint32_t sample_ct = info.raw_sample_ct;
  const uint32_t variant_ct = info.raw_variant_ct;
  if (!sample_ct || sample_ct > pgenio::kPgenMaxSampleCt || !variant_ct || variant_ct > pgenio::kPgenMaxVariantCt) {
    return Violation("phase 1 accepted %u samples and %u variants", sample_ct, variant_ct);
  }
  if (sample_ct > kMaxSamples || variant_ct > kMaxVariants || uint64_t{sample_ct} * variant_ct > kMaxCalls) {
    return 0;
  }

  // Phase 2 as the provider's opening runs it, then the checks that must hold
  // before the reader arena is allocated.
  std::memset(err, 'x', sizeof err);
  reterr = pgenio::PgenFileOpenIndex(opened, err);
  if (reterr != PglErr::Success) {
    if (opened->failed_step == pgenio::PgenFileStep::index && !ErrorTextWellFormed(err)) {
      return Violation("phase 2 failed with code %u and no proper message", static_cast<uint32_t>(reterr));
    }
    return 0;
  }
  const uint32_t max_record_width = opened->max_record_width;
  const uint32_t reader_lines = opened->reader_cacheline_ct;
  if (uint64_t{reader_lines} * 64 > kMaxReaderArenaBytes) {
    return Violation("a file of %zu bytes asks for a reader arena of %llu bytes (record width %u)", file_size,
                     static_cast<unsigned long long>(reader_lines) * 64, max_record_width);
  }
  if (info.record_offsets) {
    // Every record must fit the record buffer the reader is given.
    for (uint32_t v = 0; v < variant_ct; ++v) {
      const uint64_t len = info.record_offsets[v + 1] - info.record_offsets[v];
      if (info.record_offsets[v + 1] < info.record_offsets[v] || len > max_record_width) {
        return Violation("record %u of %llu bytes does not fit the record buffer of %u", v,
                         static_cast<unsigned long long>(len), max_record_width);
      }
    }
  }
  PgenRun run(&file, HashBytes(data, size));
  return run.Run(path);
}

}  // namespace tarvex_fuzz
