// Damaged records: each is refused with PglErr::Malformed, and no read goes
// past the record (the record buffer is an exact-size heap block, so the
// sanitizer build reports any such read). Also the multiallelic paths that
// need allele counts, and the two "not yet supported" results.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode_test_util.h"
#include "pgen_open_util.h"
#include "pgenio/pgenio_internal.h"
#include "writers/pgen/encode.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using decodetest::AlignedWords;
using decodetest::ExactRecordBuf;
using decodetest::GenovecEntries;
using decodetest::Selection;
using pgenio::PglErr;

struct Rec {
  uint8_t vrtype;
  std::vector<uint8_t> bytes;
};

struct MalformedCase {
  const char* name;
  uint32_t sample_ct;
  std::vector<Rec> records;  // the last one is read
  PglErr get1;               // PgrGet1, allele 1
  PglErr get1d;              // PgrGet1D, allele 1
};

const std::vector<uint8_t> kHets16 = {0x55, 0x55, 0x55, 0x55};  // 16 samples, all code 1
const std::vector<uint8_t> kZeros16 = {0, 0, 0, 0};

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const PglErr kOk = PglErr::Success;
const PglErr kBad = PglErr::Malformed;

std::vector<MalformedCase> Cases() {
  // 16 samples: 4-byte genotype arrays, lists of at most 2 entries, 1-byte ids.
  return {
      {"kind 0 shorter than the 2-bit array", 16, {{0x00, {1, 2, 3}}}, kBad, kBad},
      {"one-bit form shorter than pair byte and bits", 16, {{0x01, {0x01, 0xFF}}}, kBad, kBad},
      {"one-bit pair byte without a difference", 16, {{0x01, {0x04, 0, 0, 0}}}, kBad, kBad},
      {"one-bit pair byte past code 3", 16, {{0x01, {0x0E, 0, 0, 0}}}, kBad, kBad},
      {"difflist kind with an empty record", 16, {{0x04, {}}}, kBad, kBad},
      {"difflist count runs past the end", 16, {{0x04, {0x80}}}, kBad, kBad},
      {"difflist longer than samples/8", 16, {{0x04, {3, 0, 0, 0, 1, 1}}}, kBad, kBad},
      {"with 7 samples any entry is too many", 7, {{0x06, {1, 0, 0x01}}}, kBad, kBad},
      {"group start past the end", 16, {{0x04, {1}}}, kBad, kBad},
      {"codes past the end", 16, {{0x07, {1, 5}}}, kBad, kBad},
      {"delta varint past the end", 16, {{0x04, {2, 5, 0x05, 0x81}}}, kBad, kBad},
      {"delta missing", 16, {{0x04, {2, 5, 0x05}}}, kBad, kBad},
      {"group start at sample_ct", 16, {{0x04, {1, 16, 0x01}}}, kBad, kBad},
      {"delta reaching sample_ct", 16, {{0x06, {2, 10, 0x05, 6}}}, kBad, kBad},
      // A difflist naming a sample twice only writes twice; a dosage list
      // doing so would not match its value count.
      {"difflist repeating a sample (accepted)", 16, {{0x04, {2, 10, 0x05, 0}}}, kOk, kOk},
      {"dosage list repeating a sample", 16, {{0x25, {2, 10, 0, 0, 0x40, 0, 0x40}}}, kOk, kBad},
      {"one-bit difflist past the end", 16, {{0x01, {0x01, 0, 0, 1, 3}}}, kBad, kBad},
      {"LD difflist runs past the end", 16, {{0x00, kHets16}, {0x02, {0x80}}}, kBad, kBad},
      {"LD base of kind 5", 16, {{0x05, {}}, {0x02, {0}}}, kBad, kBad},
      {"LD base of kind 5, raw path", 16, {{0x05, {}}, {0x32, {0, 0x00, 0}}}, kBad, kBad},
      {"LD base with a damaged record", 16, {{0x00, {1}}, {0x03, {0}}}, kBad, kBad},
      {"multiallelic bit without allele counts", 16, {{0x08, Cat(kZeros16, {0xFF})}}, kBad, kBad},
      {"multiallelic bit on the dosage path", 16, {{0x28, Cat(kZeros16, {0x0F, 0})}}, kBad, kBad},
      {"phase track without hets", 16, {{0x30, Cat(kZeros16, {0x00, 0})}}, kOk, kBad},
      {"phase track first part past the end", 16, {{0x30, Cat(kHets16, {0x00, 0x00})}}, kOk, kBad},
      {"explicit phase with nothing phased", 16, {{0x30, Cat(kHets16, {0x01, 0x00, 0x00, 0})}}, kOk, kBad},
      {"explicit phase second part past the end", 16, {{0x30, Cat(kHets16, {0x03, 0x00, 0x00})}}, kOk, kBad},
      {"phase track after an LD record without hets", 16, {{0x00, kZeros16}, {0x32, {0, 0x00, 0}}}, kOk, kBad},
      {"dosage list count past the end", 16, {{0x25, {0x80}}}, kOk, kBad},
      {"dosage list longer than samples/8", 16, {{0x25, {3, 1, 1, 1, 1, 1, 1, 1, 1}}}, kOk, kBad},
      {"dosage list id at sample_ct", 16, {{0x25, {1, 16, 0, 0x40}}}, kOk, kBad},
      {"dosage list deltas past the end", 16, {{0x25, {2, 3, 0x82}}}, kOk, kBad},
      {"dosage list values past the end", 16, {{0x25, {1, 5, 0x00}}}, kOk, kBad},
      {"dosage bitarray past the end", 16, {{0x65, {0xFF}}}, kOk, kBad},
      {"dosage bitarray values past the end", 16, {{0x65, {0x01, 0x00, 0x00}}}, kOk, kBad},
      {"dosage bitarray with bits past the last sample", 12, {{0x65, {0x00, 0x10, 0, 0x40}}}, kOk, kBad},
      {"unconditional dosages past the end", 16, {{0x45, std::vector<uint8_t>(31, 0)}}, kOk, kBad},
      {"dosage value above two copies", 16, {{0x65, {0x01, 0x00, 0x01, 0x80}}}, kOk, kBad},
      {"dosage list value 65535", 16, {{0x25, {1, 3, 0xFF, 0xFF}}}, kOk, kBad},
      {"unconditional dosage above two copies",
       16,
       {{0x45, Cat(std::vector<uint8_t>(30, 0), {0x01, 0x80})}},
       kOk,
       kBad},
      {"dosage track after a damaged genotype part", 16, {{0x44, {0x80}}}, kBad, kBad},
  };
}

TEST(DecodeMalformed, RefusedWithoutReadingPastTheRecord) {
  for (const MalformedCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<pgenwrite::VariantRecord> records;
    size_t longest = 0;
    for (const Rec& r : c.records) {
      pgenwrite::VariantRecord vr;
      vr.vrtype = r.vrtype;
      vr.bytes = r.bytes;
      longest = std::max(longest, r.bytes.size());
      records.push_back(vr);
    }
    pgenwrite::PgenSpec container;
    container.sample_ct = c.sample_ct;
    container.layout = 5;
    const std::string path = pgentest::WriteTemp("malformed", pgenwrite::WritePgen(container, records));
    const uint32_t vidx = static_cast<uint32_t>(records.size() - 1);
    std::vector<bool> every_other(c.sample_ct);
    for (uint32_t i = 0; i < c.sample_ct; i += 2) every_other[i] = true;
    for (const Selection& sel : {Selection::All(c.sample_ct), Selection::From(every_other)}) {
      // Read cold, and (when there are earlier records) after reading those
      // first, so that an LD base may be cached.
      for (int path_idx = 0; path_idx != (vidx ? 4 : 2); ++path_idx) {
        pgentest::OpenedPgen f;
        ASSERT_EQ(f.Open(path), PglErr::Success) << f.err;
        ExactRecordBuf exact(&f.reader, longest);
        AlignedWords genovec(decodetest::GenovecWords(c.sample_ct));
        AlignedWords present(decodetest::BitarrWords(c.sample_ct));
        std::vector<uint16_t> dosages(c.sample_ct);
        uint32_t dosage_ct = 0;
        if (path_idx >= 2) {
          for (uint32_t v = 0; v != vidx; ++v) {
            (void)pgenio::PgrGet1(sel.subset.get(), sel.cumulative.data(), sel.ct, v, 1, &f.reader, genovec.get());
          }
        }
        if (path_idx % 2 == 0) {
          EXPECT_EQ(pgenio::PgrGet1(sel.subset.get(), sel.cumulative.data(), sel.ct, vidx, 1, &f.reader, genovec.get()),
                    c.get1)
              << "PgrGet1, " << sel.ct << " samples, pass " << path_idx;
        } else {
          EXPECT_EQ(pgenio::PgrGet1D(sel.subset.get(), sel.cumulative.data(), sel.ct, vidx, 1, &f.reader, genovec.get(),
                                     present.get(), dosages.data(), &dosage_ct),
                    c.get1d)
              << "PgrGet1D, " << sel.ct << " samples, pass " << path_idx;
        }
      }
    }
  }
}

// After a malformed record, an LD-compressed neighbour must not be decoded
// against a base cached before the failure.
TEST(DecodeMalformed, NoStaleBaseAfterAFailedParse) {
  const std::vector<uint8_t> twos = {0xAA, 0xAA, 0xAA, 0xAA};
  std::vector<pgenwrite::VariantRecord> records(5);
  records[0] = {0x00, twos, 2};
  records[1] = {0x02, {0}, 2};           // LD, base 0
  records[2] = {0x00, {1, 2}, 2};        // damaged: too short
  records[3] = {0x02, {1, 3, 0x01}, 2};  // LD, base 2
  records[4] = {0x00, kHets16, 2};
  pgenwrite::PgenSpec container;
  container.sample_ct = 16;
  container.layout = 5;
  const std::string path = pgentest::WriteTemp("stale", pgenwrite::WritePgen(container, records));
  pgentest::OpenedPgen f;
  ASSERT_EQ(f.Open(path), PglErr::Success) << f.err;
  ExactRecordBuf exact(&f.reader, 4);
  const Selection all = Selection::All(16);
  AlignedWords genovec(2);
  for (uint32_t v : {0u, 1u})
    ASSERT_EQ(pgenio::PgrGet1(nullptr, nullptr, 16, v, 1, &f.reader, genovec.get()), PglErr::Success);
  EXPECT_EQ(GenovecEntries(genovec.get(), 16), std::vector<uint8_t>(16, 2));
  EXPECT_EQ(pgenio::PgrGet1(nullptr, nullptr, 16, 2, 1, &f.reader, genovec.get()), PglErr::Malformed);
  EXPECT_EQ(pgenio::PgrGet1(nullptr, nullptr, 16, 3, 1, &f.reader, genovec.get()), PglErr::Malformed);
  ASSERT_EQ(pgenio::PgrGet1(nullptr, nullptr, 16, 4, 1, &f.reader, genovec.get()), PglErr::Success);
  EXPECT_EQ(GenovecEntries(genovec.get(), 16), std::vector<uint8_t>(16, 1));
}

// Allele counts loaded: a three-allele variant (allele counts 2, 3, 2).
struct MultiallelicFile {
  pgentest::OpenedPgen f;
  std::vector<uint64_t> allele_idx_offsets = {0, 2, 5, 7};
  AlignedWords genovec{2}, present{2};
  std::vector<uint16_t> dosages = std::vector<uint16_t>(16);
  uint32_t dosage_ct = 99;

  explicit MultiallelicFile(const Rec& multi) {
    std::vector<pgenwrite::VariantRecord> records = {
        {0x00, kHets16, 2}, {multi.vrtype, multi.bytes, 3}, {0x00, kZeros16, 2}};
    pgenwrite::PgenSpec container;
    container.sample_ct = 16;
    container.layout = 5;
    container.allele_ct_storage = 1;
    const std::string path = pgentest::WriteTemp("multi", pgenwrite::WritePgen(container, records));
    EXPECT_EQ(f.Phase1(path), PglErr::Success) << f.err;
    f.info.allele_idx_offsets = allele_idx_offsets.data();
    EXPECT_EQ(f.Phase2(), PglErr::Success) << f.err;
    EXPECT_EQ(f.Init(), PglErr::Success);
  }
  PglErr Get1D(uint8_t allele_idx) {
    return pgenio::PgrGet1D(nullptr, nullptr, 16, 1, allele_idx, &f.reader, genovec.get(), present.get(),
                            dosages.data(), &dosage_ct);
  }
};

// Genotype part: samples 0-3 code 1, 4-7 code 2, the rest 0. With 16 samples
// lists hold at most 2 entries.
const std::vector<uint8_t> kMixed16 = {0x55, 0xAA, 0x00, 0x00};

TEST(DecodeMultiallelic, DosagePathSkipsThePatchTracks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tracks;  // mode byte and aux1a/aux1b
  };
  const std::vector<Case> cases = {
      // aux1a bitarray over the 4 het-ref calls (no values at 3 alleles), aux1b absent.
      {"aux1a bitarray", {0xF0, 0x05}},
      // aux1a absent, aux1b bitarray over the 4 altxy calls, 1-bit pairs.
      {"aux1b bitarray", {0x0F, 0x03, 0x01}},
      // aux1a deltalist {1, 2}, aux1b deltalist {5}, one pair byte.
      {"both deltalists", {0x11, 2, 1, 1, 1, 5, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty dosage list follows: the dosage count is 0 and the read succeeds.
    MultiallelicFile m({0x28, Cat(Cat(kMixed16, c.tracks), {0})});
    ASSERT_EQ(m.Get1D(0), PglErr::Success);
    EXPECT_EQ(m.dosage_ct, 0u);
    // Allele 0: 1 copy for codes 1, 0 copies for code 2.
    EXPECT_EQ(GenovecEntries(m.genovec.get(), 8), (std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 0}));
    // Cut anywhere inside the tracks: malformed.
    for (size_t cut = 0; cut != c.tracks.size(); ++cut) {
      MultiallelicFile t({0x28, Cat(kMixed16, std::vector<uint8_t>(c.tracks.begin(), c.tracks.begin() + cut))});
      ExactRecordBuf exact(&t.f.reader, 4 + cut);
      EXPECT_EQ(t.Get1D(0), PglErr::Malformed) << "cut at " << cut;
    }
  }
}

TEST(DecodeMultiallelic, NotYetSupportedAndHardCallFallback) {
  // A dosage track on a three-allele variant, allele index 1.
  MultiallelicFile with_dosage({0x28, Cat(kMixed16, {0xF0, 0x05, 1, 9, 0x00, 0x40})});
  EXPECT_EQ(with_dosage.Get1D(1), PglErr::NotYetSupported);
  // Allele index 0 reaches the dosage values, which are not supported either.
  EXPECT_EQ(with_dosage.Get1D(0), PglErr::NotYetSupported);
  // Without a dosage track, allele index 1 goes to the multiallelic hard-call
  // reader: aux1a marks samples 0 and 2 as 0/2.
  MultiallelicFile hardcall({0x08, Cat(kMixed16, {0xF0, 0x05})});
  ASSERT_EQ(hardcall.Get1D(1), PglErr::Success);
  EXPECT_EQ(hardcall.dosage_ct, 0u);
  EXPECT_EQ(GenovecEntries(hardcall.genovec.get(), 8), (std::vector<uint8_t>{0, 1, 0, 1, 2, 2, 2, 2}));
  ASSERT_EQ(pgenio::PgrGet1(nullptr, nullptr, 16, 1, 2, &hardcall.f.reader, hardcall.genovec.get()), PglErr::Success);
  EXPECT_EQ(GenovecEntries(hardcall.genovec.get(), 8), (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0}));
  // Biallelic neighbours read as usual.
  EXPECT_EQ(pgenio::PgrGet1(nullptr, nullptr, 16, 0, 1, &hardcall.f.reader, hardcall.genovec.get()), PglErr::Success);
  EXPECT_EQ(GenovecEntries(hardcall.genovec.get(), 16), std::vector<uint8_t>(16, 1));
}

TEST(DecodeLists, SkipDeltalistIdsLandsAfterTheList) {
  // Lists over 3000 samples with several groups and multi-byte deltas.
  for (uint32_t len : {1u, 63u, 64u, 65u, 200u, 375u}) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i != len; ++i) ids.push_back(i * 5 + (i > len / 2 ? 1000 : 0));
    for (bool with_codes : {false, true}) {
      const std::vector<uint8_t> codes(len, 1);
      std::vector<uint8_t> bytes = pgenwrite::EncodeList(3000, ids, with_codes ? &codes : nullptr);
      std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size()]);
      memcpy(exact.get(), bytes.data(), bytes.size());
      const unsigned char* end = exact.get() + bytes.size();
      const unsigned char* p = exact.get();
      const unsigned char* group_info;
      uint32_t got_len;
      ASSERT_EQ(pgenio::ParseDifflistHeader(end, 3000, &p, nullptr, &group_info, &got_len), PglErr::Success);
      ASSERT_EQ(got_len, len);
      ASSERT_EQ(pgenio::SkipDeltalistIds(end, group_info, len, 3000, with_codes, &p), PglErr::Success);
      EXPECT_EQ(p, end) << len;
      // One byte short: malformed, not a read past the end.
      const unsigned char* q = exact.get();
      PglErr short_err = pgenio::ParseDifflistHeader(end - 1, 3000, &q, nullptr, &group_info, &got_len);
      if (short_err == PglErr::Success)
        short_err = pgenio::SkipDeltalistIds(end - 1, group_info, len, 3000, with_codes, &q);
      EXPECT_EQ(short_err, PglErr::Malformed) << len;
      if (!with_codes) {
        std::vector<uint32_t> saved(len);
        const unsigned char* r = exact.get();
        ASSERT_EQ(pgenio::ParseAndSaveDeltalist(end, 3000, &r, saved.data(), &got_len), PglErr::Success);
        EXPECT_EQ(saved, ids);
        EXPECT_EQ(r, end);
      }
    }
  }
}

}  // namespace
