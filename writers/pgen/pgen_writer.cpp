/*
 * Lays out PGEN and PLINK 1 .bed files byte by byte from records that are already encoded.
 * WritePgen takes all records at once, checks them, builds the head from their lengths and appends
 * their bytes. PgenFileWriter does the same as a stream: its constructor skips over space for the
 * head, Add checks and writes one record at a time, and Finish goes back to fill the head in. That
 * works because the head's size depends on the spec and the variant count, not on the records, so
 * Add must run exactly as often as announced before Finish.
 */
#include "writers/pgen/pgen_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pgenwrite {

namespace {

// First two bytes of every PGEN and .bed file.
constexpr uint8_t kMagic0 = 0x6c;
constexpr uint8_t kMagic1 = 0x1b;
constexpr uint64_t kPgenHeaderBytes = 12;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("pgenwrite: " + what); }

// Rounds up: 5 over 4 gives 2, and 0 gives 0, so an empty file gets no vblocks or flag bytes.
uint64_t DivUp(uint64_t val, uint64_t divisor) { return (val + divisor - 1) / divisor; }

// Low byte first whatever the host's byte order: 0x1234 in 2 bytes becomes 34 12. Higher bytes are
// dropped silently, so CheckRecord has to refuse lengths that are too wide beforehand.
void PutLe(std::vector<uint8_t>& out, uint64_t val, uint32_t byte_ct) {
  for (uint32_t i = 0; i < byte_ct; ++i) {
    out.push_back(static_cast<uint8_t>(val >> (8 * i)));
  }
}

bool IsFixedMode(uint8_t mode) { return mode >= kModeFixedHardcall && mode <= kModeFixedDphase; }

// Packed record-index layouts: each code stands for one (vrtype, length)
// pair, the length being a constant plus optionally g = ceil(S/4).
struct CodeEntry {
  // The value packed into the index. It is not the entry's position in the table, since codes have
  // gaps: layout 11 goes from 7 to 9.
  uint8_t code;
  uint8_t vrtype;
  bool plus_g;
  uint8_t extra;
};
struct CodeTable {
  // Entries past this count are zero-filled and would read as vrtype 0 with length 0, so a lookup
  // must stop here.
  uint32_t ct;
  CodeEntry entries[16];
};

// Layouts 8 to 14; 13 has no codes (the format reserves it).
constexpr CodeTable kCodeTables[7] = {
    {2, {{0, 0x05, false, 0}, {1, 0x00, true, 0}}},
    {4, {{0, 0x05, false, 0}, {1, 0x00, true, 0}, {2, 0x08, true, 2}, {3, 0x08, true, 3}}},
    {4, {{0, 0x05, false, 0}, {1, 0x00, true, 0}, {2, 0x10, true, 1}, {3, 0x10, true, 2}}},
    {15,
     {{0, 0x05, false, 0},
      {1, 0x00, true, 0},
      {2, 0x08, true, 2},
      {3, 0x08, true, 3},
      {4, 0x08, true, 4},
      {5, 0x08, true, 5},
      {6, 0x08, true, 6},
      {7, 0x08, true, 7},
      {9, 0x10, true, 1},
      {10, 0x18, true, 3},
      {11, 0x18, true, 4},
      {12, 0x18, true, 5},
      {13, 0x18, true, 6},
      {14, 0x18, true, 7},
      {15, 0x18, true, 8}}},
    {4, {{0, 0x05, false, 0}, {1, 0x00, true, 0}, {2, 0x45, false, 2}, {3, 0x40, false, 3}}},
    {0, {}},
    {8,
     {{0, 0x05, false, 0},
      {1, 0x00, true, 0},
      {3, 0x10, false, 2},
      {4, 0x45, false, 2},
      {5, 0x40, false, 3},
      {12, 0xc5, false, 4},
      {13, 0xc0, false, 5},
      {15, 0xe0, false, 6}}},
};

// The width has to hold the layout's largest code, 15 for layouts 11 and 14. Each width divides 8,
// so a code never straddles two bytes.
uint32_t PackedCodeBits(uint8_t layout) { return layout == 8 ? 1 : (layout == 11 || layout == 14) ? 4 : 2; }

// The layout takes bits 0-3, allele count storage starts at bit 4 and nonref storage at bit 6:
// layout 6 with 1 and 3 gives 0xd6. A stored override replaces this byte alone; the rest of the
// head still follows the separate fields.
uint8_t TwelfthByte(const PgenSpec& spec) {
  if (spec.stored_twelfth_byte) return *spec.stored_twelfth_byte;
  return static_cast<uint8_t>(spec.layout | (spec.allele_ct_storage << 4) | (spec.nonref_storage << 6));
}

void CheckSpec(const PgenSpec& spec, uint32_t variant_ct) {
  const uint8_t mode = spec.mode;
  if (mode != kModeBed && !IsFixedMode(mode) && mode != kModeVariable) {
    Fail("cannot write storage mode " + std::to_string(mode) + " (use WriteBed for mode 0x00)");
  }
  // This mode's head ends after the mode byte, so the twelfth-byte fields do not matter.
  if (mode == kModeBed) return;
  if (spec.nonref_storage > 3 || spec.allele_ct_storage > 1 || spec.layout > 14 || spec.layout == 13) {
    Fail("twelfth-byte field out of range");
  }
  if (IsFixedMode(mode) && (spec.layout || spec.allele_ct_storage)) {
    Fail("fixed-width modes have no record-index layout or allele counts");
  }
  if (spec.nonref_storage == 3 && spec.nonref_flags.size() != variant_ct) {
    Fail("nonref storage 3 needs one flag per variant");
  }
}

// Checks that one record can be stored in the file being written.
void CheckRecord(const PgenSpec& spec, uint8_t vrtype, uint64_t len) {
  // Fixed-width files hold no lengths or vrtypes, so the record must have exactly the computed
  // width; vrtype is ignored here.
  if (spec.mode != kModeVariable) {
    if (len != FixedRecordWidth(spec.mode, spec.sample_ct)) {
      Fail("record of " + std::to_string(len) + " bytes in a fixed-width file of width " +
           std::to_string(FixedRecordWidth(spec.mode, spec.sample_ct)));
    }
    return;
  }
  // BuildHead casts the looked-up code without testing for -1, so a pair with no code has to be
  // refused here.
  if (spec.layout >= 8) {
    if (PackedLayoutCode(spec.layout, spec.sample_ct, vrtype, len) < 0) {
      Fail("layout " + std::to_string(spec.layout) + " has no code for vrtype " + std::to_string(vrtype) +
           " with record length " + std::to_string(len));
    }
    return;
  }
  if (spec.layout < 4 && vrtype > 15) {
    Fail("layouts 0-3 store 4-bit vrtypes; got " + std::to_string(vrtype));
  }
  // The low two bits of the layout give the length field's width: layout 6 uses 3 bytes, so a
  // record may have up to 16777215 bytes.
  const uint32_t len_bytes = (spec.layout & 3) + 1;
  if (len_bytes < 8 && len >> (8 * len_bytes)) {
    Fail("record length " + std::to_string(len) + " does not fit " + std::to_string(len_bytes) + " bytes");
  }
}

// Must count exactly the bytes BuildHead emits: the record offsets start from this size, and
// PgenFileWriter leaves this much room before its first record.
uint64_t HeadSize(const PgenSpec& spec, uint32_t variant_ct) {
  if (spec.mode == kModeBed) return 3;
  uint64_t size = kPgenHeaderBytes;
  if (IsFixedMode(spec.mode)) {
    return size + (spec.nonref_storage == 3 ? DivUp(variant_ct, 8) : 0);
  }
  const uint32_t vblock_ct = static_cast<uint32_t>(DivUp(variant_ct, kVblockSize));
  size += 8 * uint64_t{vblock_ct};
  for (uint32_t vb = 0; vb < vblock_ct; ++vb) {
    // The last vblock may be shorter than the others.
    const uint64_t n = std::min<uint64_t>(kVblockSize, variant_ct - uint64_t{vb} * kVblockSize);
    if (spec.layout >= 8) {
      // Rounded up per vblock, not over the whole file, because each vblock's codes start on a new
      // byte.
      size += DivUp(n * PackedCodeBits(spec.layout), 8);
    } else {
      // Layouts 0-3 put two vrtypes in a byte, 4-7 one. Five variants in layout 0 take 3 + 5 = 8
      // bytes; in layout 5 they take 5 + 10 = 15.
      size += (spec.layout < 4 ? DivUp(n, 2) : n) + n * ((spec.layout & 3) + 1);
    }
    if (spec.allele_ct_storage) size += n;
    if (spec.nonref_storage == 3) size += DivUp(n, 8);
  }
  return size;
}

// Appends the bits of flags [first, first + n) as bytes, bit k%8 of byte k/8.
void PutFlagBytes(std::vector<uint8_t>& out, const std::vector<bool>& flags, uint64_t first, uint64_t n) {
  // Ten flags give two bytes, the second with flags 8 and 9 in bits 0 and 1 and its other bits
  // zero.
  for (uint64_t b = 0; b < DivUp(n, 8); ++b) {
    uint8_t byte = 0;
    for (uint64_t j = 0; j < 8 && 8 * b + j < n; ++j) {
      if (flags[first + 8 * b + j]) byte |= static_cast<uint8_t>(1u << j);
    }
    out.push_back(byte);
  }
}

// Everything before the first record: header, and for variable width the
// vblock table and the per-vblock index.
std::vector<uint8_t> BuildHead(const PgenSpec& spec, uint32_t variant_ct, const uint8_t* vrtypes,
                               const uint32_t* lengths, const uint8_t* allele_cts) {
  const uint64_t head_size = HeadSize(spec, variant_ct);
  std::vector<uint8_t> out;
  out.reserve(head_size);
  out.push_back(kMagic0);
  out.push_back(kMagic1);
  out.push_back(spec.mode);
  if (spec.mode == kModeBed) return out;
  // The stored_ overrides change only the numbers written; sizes and offsets still come from the
  // real counts.
  PutLe(out, spec.stored_variant_ct.value_or(variant_ct), 4);
  PutLe(out, spec.stored_sample_ct.value_or(spec.sample_ct), 4);
  out.push_back(TwelfthByte(spec));
  if (IsFixedMode(spec.mode)) {
    if (spec.nonref_storage == 3) PutFlagBytes(out, spec.nonref_flags, 0, variant_ct);
    return out;
  }
  const uint32_t vblock_ct = static_cast<uint32_t>(DivUp(variant_ct, kVblockSize));
  // The first record follows the head directly. The running offset ignores a stored first offset,
  // so the entries of later vblocks keep their real positions.
  uint64_t offset = head_size;
  for (uint32_t vb = 0; vb < vblock_ct; ++vb) {
    const uint64_t vblock_start =
        (vb == 0 && spec.stored_first_record_offset) ? *spec.stored_first_record_offset : offset;
    PutLe(out, vblock_start, 8);
    const uint32_t first = vb * kVblockSize;
    const uint32_t n = std::min(kVblockSize, variant_ct - first);
    for (uint32_t k = 0; k < n; ++k) offset += lengths[first + k];
  }
  // The index starts after the whole vblock table. Each vblock holds its vrtypes and lengths (or
  // packed codes), then allele counts, then nonref flags.
  for (uint32_t vb = 0; vb < vblock_ct; ++vb) {
    const uint32_t first = vb * kVblockSize;
    const uint32_t n = std::min(kVblockSize, variant_ct - first);
    if (spec.layout >= 8) {
      const uint32_t bits = PackedCodeBits(spec.layout);
      const size_t start = out.size();
      // The new bytes must be zero because codes are OR-ed into them.
      out.resize(start + DivUp(uint64_t{n} * bits, 8), 0);
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t code = static_cast<uint32_t>(
            PackedLayoutCode(spec.layout, spec.sample_ct, vrtypes[first + k], lengths[first + k]));
        // With 2-bit codes, k = 5 lands in byte 10 / 8 = 1 at bit 10 % 8 = 2.
        out[start + k * bits / 8] |= static_cast<uint8_t>(code << (k * bits % 8));
      }
    } else {
      if (spec.layout < 4) {
        // The earlier variant takes the low half: vrtypes 5 and 8 become 0x85. An odd last variant
        // leaves the high half zero.
        for (uint32_t k = 0; k < n; k += 2) {
          const uint8_t high = k + 1 < n ? vrtypes[first + k + 1] : 0;
          out.push_back(static_cast<uint8_t>(vrtypes[first + k] | (high << 4)));
        }
      } else {
        out.insert(out.end(), vrtypes + first, vrtypes + first + n);
      }
      const uint32_t len_bytes = (spec.layout & 3) + 1;
      for (uint32_t k = 0; k < n; ++k) PutLe(out, lengths[first + k], len_bytes);
    }
    // The streaming writer fills allele_cts only when this storage is on, so it must not be read
    // otherwise.
    if (spec.allele_ct_storage) out.insert(out.end(), allele_cts + first, allele_cts + first + n);
    if (spec.nonref_storage == 3) PutFlagBytes(out, spec.nonref_flags, first, n);
  }
  return out;
}

}  // namespace

// Serves both the check and the index, so they agree on what fits. For layout 9 and 10 samples, g
// is 3: vrtype 8 with length 5 gives code 2, length 6 gives 3, and length 7 gives -1. Layout 13
// has an empty table and gives -1 for everything.
int PackedLayoutCode(uint8_t layout, uint32_t sample_ct, uint8_t vrtype, uint64_t len) {
  if (layout < 8 || layout > 14) return -1;
  const CodeTable& table = kCodeTables[layout - 8];
  const uint64_t g = DivUp(sample_ct, 4);
  for (uint32_t i = 0; i < table.ct; ++i) {
    const CodeEntry& e = table.entries[i];
    if (e.vrtype == vrtype && e.extra + (e.plus_g ? g : 0) == len) return e.code;
  }
  return -1;
}

// Two-bit genotypes, then 2 or 4 more bytes per sample depending on the mode. Ten samples give 3,
// 23 or 43 bytes.
uint64_t FixedRecordWidth(uint8_t mode, uint32_t sample_ct) {
  const uint64_t g = DivUp(sample_ct, 4);
  if (mode == kModeFixedDosage) return g + 2 * uint64_t{sample_ct};
  if (mode == kModeFixedDphase) return g + 4 * uint64_t{sample_ct};
  return g;
}

std::vector<uint8_t> WritePgen(const PgenSpec& spec, const std::vector<VariantRecord>& records) {
  // The header stores the variant count in 4 bytes.
  if (records.size() > UINT32_MAX) Fail("too many variants");
  const uint32_t variant_ct = static_cast<uint32_t>(records.size());
  CheckSpec(spec, variant_ct);
  std::vector<uint8_t> vrtypes(variant_ct);
  std::vector<uint32_t> lengths(variant_ct);
  std::vector<uint8_t> allele_cts(variant_ct);
  uint64_t body_size = 0;
  for (uint32_t v = 0; v < variant_ct; ++v) {
    const VariantRecord& rec = records[v];
    CheckRecord(spec, rec.vrtype, rec.bytes.size());
    vrtypes[v] = rec.vrtype;
    lengths[v] = static_cast<uint32_t>(rec.bytes.size());
    allele_cts[v] = rec.allele_ct;
    body_size += rec.bytes.size();
  }
  std::vector<uint8_t> out = BuildHead(spec, variant_ct, vrtypes.data(), lengths.data(), allele_cts.data());
  out.reserve(out.size() + body_size);
  // Records follow in order without padding, as the offsets in the head assume.
  for (const VariantRecord& rec : records) out.insert(out.end(), rec.bytes.begin(), rec.bytes.end());
  return out;
}

std::vector<uint8_t> WriteBed(uint32_t sample_ct, bool variant_major,
                              const std::vector<std::vector<uint8_t>>& records) {
  const uint64_t width = DivUp(sample_ct, 4);
  for (const std::vector<uint8_t>& rec : records) {
    if (rec.size() != width)
      Fail(".bed record of " + std::to_string(rec.size()) + " bytes, expected " + std::to_string(width));
  }
  std::vector<uint8_t> out = {kMagic0, kMagic1, variant_major ? kModeBed : kModeBedSampleMajor};
  if (variant_major) {
    out.reserve(3 + width * records.size());
    for (const std::vector<uint8_t>& rec : records) out.insert(out.end(), rec.begin(), rec.end());
    return out;
  }
  const uint64_t variant_ct = records.size();
  const uint64_t row_bytes = DivUp(variant_ct, 4);
  // Zero-filled because the codes are OR-ed in; unused bits at a row's end stay zero.
  out.resize(3 + row_bytes * sample_ct, 0);
  for (uint64_t v = 0; v < variant_ct; ++v) {
    for (uint64_t s = 0; s < sample_ct; ++s) {
      // Transposes one 2-bit code at a time. Sample 6 of variant 5 is read from byte 1, bits 4-5,
      // of that record and goes to byte 1, bits 2-3, of row 6.
      const uint8_t code = (records[v][s / 4] >> (2 * (s % 4))) & 3;
      out[3 + s * row_bytes + v / 4] |= static_cast<uint8_t>(code << (2 * (v % 4)));
    }
  }
  return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* ff = std::fopen(path.c_str(), "wb");
  if (!ff) Fail("cannot create " + path);
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), ff) == bytes.size();
  // Buffered bytes may fail only at the close, so its result counts too. Closing comes first in
  // the test so that a short write also releases the file.
  if (std::fclose(ff) != 0 || !wrote) Fail("cannot write " + path);
}

PgenFileWriter::PgenFileWriter(const std::string& path, const PgenSpec& spec, uint32_t variant_ct)
    : path_(path), spec_(spec), variant_ct_(variant_ct) {
  // Runs before the open, which would truncate an existing file, so a refused spec leaves that
  // file as it was.
  CheckSpec(spec_, variant_ct_);
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) Fail("cannot create " + path);
  vrtypes_.reserve(variant_ct);
  lengths_.reserve(variant_ct);
  if (spec_.allele_ct_storage) allele_cts_.reserve(variant_ct);
  // Room for the header and index, which Finish writes once the record
  // lengths are known.
  const uint64_t head_size = HeadSize(spec_, variant_ct_);
  if (fseeko(file_, static_cast<off_t>(head_size), SEEK_SET)) {
    // The destructor does not run when a constructor throws, so the file has to be closed here.
    std::fclose(file_);
    file_ = nullptr;
    Fail("cannot seek in " + path);
  }
}

PgenFileWriter::~PgenFileWriter() {
  // Still open only if Finish did not get to close it, for example after an exception; the head is
  // not written here.
  if (file_) std::fclose(file_);
}

void PgenFileWriter::Add(uint8_t vrtype, const uint8_t* bytes, size_t len, uint8_t allele_ct) {
  if (!file_) Fail("Add after Finish");
  if (lengths_.size() == variant_ct_) Fail("more variants than announced");
  // Comes before the write, so a refused record changes neither the file nor the lists.
  CheckRecord(spec_, vrtype, len);
  // An empty record skips the write, so bytes may then be null.
  if (len && std::fwrite(bytes, 1, len, file_) != len) Fail("cannot write " + path_);
  vrtypes_.push_back(vrtype);
  lengths_.push_back(static_cast<uint32_t>(len));
  if (spec_.allele_ct_storage) allele_cts_.push_back(allele_ct);
}

void PgenFileWriter::Finish() {
  if (!file_) Fail("Finish called twice");
  // Throws with the file still open, so the remaining records can still be added.
  if (lengths_.size() != variant_ct_) Fail("fewer variants than announced");
  const std::vector<uint8_t> head = BuildHead(spec_, variant_ct_, vrtypes_.data(), lengths_.data(), allele_cts_.data());
  const bool ok = fseeko(file_, 0, SEEK_SET) == 0 && std::fwrite(head.data(), 1, head.size(), file_) == head.size();
  const bool closed = std::fclose(file_) == 0;
  // Cleared before any throw, so the destructor does not close the file a second time and later
  // calls are refused.
  file_ = nullptr;
  if (!ok || !closed) Fail("cannot write " + path_);
}

}  // namespace pgenwrite
