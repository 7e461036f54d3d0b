#include "pgen/LoadDataPGENProvider.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/format.h"
#include "pgen/dosage_tables.h"
#include "pgenio/pgenio_bits.h"

using pgenio::PglErr;

namespace {

// Workspace regions after the reader arena, in bytes, for S samples.
struct Workspace {
  uint64_t subset, cumulative, genovec, presence, values;
  explicit Workspace(uint64_t s)
      : subset((s + 127) / 128 * 32),
        cumulative((s + 255) / 256 * 16),
        genovec((s + 63) / 64 * 16),
        presence((s + 127) / 128 * 16),
        values((s + 7) / 8 * 16) {}
  uint64_t total() const { return subset + cumulative + genovec + presence + values; }
};

// What went wrong in a failed record read, for the person reading the message.
const char* ReadFailureText(PglErr err, FILE* file) {
  switch (err) {
    case PglErr::Malformed:
      return "the record is malformed";
    case PglErr::ReadFail:
      return (file && std::feof(file) && !std::ferror(file)) ? "unexpected end of file" : std::strerror(errno);
    default:
      return "the reader was called improperly";
  }
}

}  // namespace

double Dosage16ToDoublesMinus9(const uint64_t* genovec, const uint64_t* dosage_present,
                               const uint16_t* dosage_main, uint32_t sample_ct, uint32_t dosage_ct,
                               double* out, uint32_t* called) {
  pgenio::GenoarrLookup16x8bx2(genovec, kDosagePairTable, sample_ct, out);
  // The hard calls' copies and missing samples, 32 samples a word: a code's
  // low bit alone is 1 copy, its high bit alone 2, both missing.
  uint64_t copies = 0;
  uint64_t missing = 0;
  const uint32_t genoWordCt = (sample_ct + 31) / 32;
  for (uint32_t w = 0; w < genoWordCt; ++w) {
    uint64_t word = genovec[w];
    if (w + 1 == genoWordCt && sample_ct % 32 != 0) word &= (uint64_t{1} << (2 * (sample_ct % 32))) - 1;
    const uint64_t low = word & 0x5555555555555555ULL;
    const uint64_t high = (word >> 1) & 0x5555555555555555ULL;
    const uint64_t both = low & high;
    copies += static_cast<uint64_t>(__builtin_popcountll(low) + 2 * __builtin_popcountll(high) -
                                    3 * __builtin_popcountll(both));
    missing += static_cast<uint64_t>(__builtin_popcountll(both));
  }
  const double unit = 1.0 / 16384;  // dosages count allele copies in units of 2^-14
  const uint32_t wordCt = (sample_ct + 63) / 64;
  uint64_t dosageSum = 0;
  uint32_t i = 0;
  for (uint32_t w = 0; w < wordCt && i < dosage_ct; ++w) {
    uint64_t bits = dosage_present[w];
    while (bits && i < dosage_ct) {
      const uint32_t sample = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      if (sample >= sample_ct) break;  // trailing bits are never samples
      // The dosage replaces the sample's hard call, missing or not.
      const uint64_t code = (genovec[sample / 32] >> (2 * (sample % 32))) & 3;
      if (code == 3) {
        --missing;
      } else {
        copies -= code;
      }
      dosageSum += dosage_main[i];
      out[sample] = dosage_main[i++] * unit;
      bits &= bits - 1;
    }
  }
  *called = sample_ct - static_cast<uint32_t>(missing);
  // Both terms and their sum are exact: whole multiples of 2^-14 far below 2^39.
  return static_cast<double>(copies) + static_cast<double>(dosageSum) * unit;
}

LoadDataPGENProvider::~LoadDataPGENProvider() {
  // A failed close cannot reach the host from a destructor; the records and
  // blocks are released all the same.
  (void)releaseRecords();
}

void LoadDataPGENProvider::init(SEXP options) {
  requireFile(options);
  request.read(sourceName, genotypePath, options);
}

void LoadDataPGENProvider::addCheckpointColumns(std::vector<std::string>& names) {
  checkpointIndex = static_cast<int>(names.size());
  names.push_back("MAF");
  // The file is not open yet; whether its variants can be named is decided by
  // what lies beside it now.
  const bool bed = IsBedPath(genotypePath);
  variantPath.clear();
  for (const char* ext : {bed ? ".bim" : ".pvar", bed ? ".pvar" : ".bim"}) {
    std::string candidate = CompanionPath(genotypePath, ext);
    if (PathExists(candidate)) {
      variantPath.swap(candidate);
      break;
    }
  }
  if (!variantPath.empty()) {
    for (const char* name : {"SNP", "CHR", "BP", "A1", "A2"}) names.push_back(name);
  }
}

int LoadDataPGENProvider::getNumVariants() {
  return genovec ? static_cast<int>(reader->info.raw_variant_ct) : 0;
}

const char* LoadDataPGENProvider::releaseRecords() {
  const char* failure = nullptr;
  sampleSubset = nullptr;
  subsetCumulativeCounts = nullptr;
  genovec = nullptr;
  dosagePresence = nullptr;
  dosageValues = nullptr;
  if (reader) {
    PglErr err = PglErr::Success;
    (void)pgenio::CleanupPgr(reader.get(), &err);
    pgenio::aligned_free(reader->record_buf);
    reader.reset();
    if (err != PglErr::Success) failure = "CleanupPgr not happy";
  }
  if (fileInfo) {
    PglErr err = PglErr::Success;
    (void)pgenio::CleanupPgfi(fileInfo.get(), &err);
    pgenio::aligned_free(fileInfo->vrtype_index);
    fileInfo.reset();
    if (err != PglErr::Success && !failure) failure = "CleanupPgfi not happy";
  }
  alleleOffsets.reset();  // shared by both records, so it goes after them
  return failure;
}

void LoadDataPGENProvider::open() {
  // What an earlier failed attempt left goes first.
  if (const char* failure = releaseRecords()) qzThrow("%s: %s (closing %s)", sourceName, failure, genotypePath.c_str());
  fileInfo.reset(new pgenio::PgenFileInfoStruct());
  pgenio::PgenFileInfoStruct* pgfi = fileInfo.get();
  pgenio::PreinitPgfi(pgfi);
  pgfi->vrtype_index = nullptr;  // tells later whether the record took the info arena

  // A FIFO or device would block the open or give endless bytes.
  RequireRegularFile(sourceName, genotypePath);
  const bool selecting = request.kind != SampleRequest::kAll;
  if (selecting && request.size() != static_cast<uint64_t>(rowCount)) {
    qzThrow("%s: samples selects %llu samples, but the %s has %d rows (selecting samples of %s)", sourceName,
            static_cast<unsigned long long>(request.size()), dataLabel ? dataLabel : "model data", rowCount,
            genotypePath.c_str());
  }
  // Without a selection the file must hold rowCount samples; with one, the
  // file's own count (a PGEN header's, a .bed's .fam's) is what indices refer to.
  uint32_t expectedSamples = static_cast<uint32_t>(rowCount);
  if (IsBedPath(genotypePath)) {
    expectedSamples = bedSampleCount();
  } else if (selecting) {
    expectedSamples = pgenio::kPgenUnknownCt;
  }

  char errorText[pgenio::kPglErrorTextBytes];
  errorText[0] = 0;
  uint32_t indexLayout = 0;
  uint32_t infoCachelines = 0;
  PglErr err = pgenio::PgfiInitPhase1(genotypePath.c_str(), pgenio::kPgenUnknownCt, expectedSamples, 0,
                                      &indexLayout, pgfi, &infoCachelines, errorText);
  if (err != PglErr::Success) {
    qzThrow("%s: PgfiInitPhase1(%s) %s", sourceName, genotypePath.c_str(), errorText);
  }
  if (pgfi->raw_sample_ct == 0) {
    qzThrow("%s: pgen file '%s' has no samples", sourceName, genotypePath.c_str());
  }
  if (selecting) {
    selectSamples(pgfi->raw_sample_ct);
  } else {
    fileSampleOfRow.clear();
  }
  if (!variantPath.empty()) {
    variants.read(sourceName, variantPath);
    if (variants.size() != pgfi->raw_variant_ct) {
      qzThrow("%s: %s lists %llu variants, but %s has %u", sourceName, variantPath.c_str(),
              static_cast<unsigned long long>(variants.size()), genotypePath.c_str(), pgfi->raw_variant_ct);
    }
  }
  // Allele counts stored in the index (bits 4-5 of the twelfth byte) are
  // loaded by phase 2 into an array the caller supplies.
  const bool storesAlleleCounts = ((indexLayout >> 4) & 3) != 0;
  if (storesAlleleCounts) {
    alleleOffsets.reset(new uint64_t[static_cast<uint64_t>(pgfi->raw_variant_ct) + 1]);
    pgfi->allele_idx_offsets = alleleOffsets.get();
  }
  void* infoArena = nullptr;
  if (infoCachelines != 0 &&
      pgenio::aligned_malloc(static_cast<uint64_t>(infoCachelines) * 64, 64, &infoArena)) {
    qzThrow("%s: cachealigned_malloc failed (opening %s)", sourceName, genotypePath.c_str());
  }
  uint32_t maxRecordWidth = 0;
  uint32_t readerCachelines = 0;
  err = pgenio::PgfiInitPhase2(indexLayout, storesAlleleCounts ? 0 : 1, 1, 0, 0, pgfi->raw_variant_ct, &maxRecordWidth,
                               pgfi, static_cast<unsigned char*>(infoArena), &readerCachelines,
                               errorText);
  if (err != PglErr::Success) {
    if (!pgfi->vrtype_index) pgenio::aligned_free(infoArena);
    qzThrow("%s: PgfiInitPhase2(%s) %s", sourceName, genotypePath.c_str(), errorText);
  }

  reader.reset(new pgenio::PgenReaderStruct());
  pgenio::PgenReaderStruct* pgr = reader.get();
  pgenio::PreinitPgr(pgr);
  pgr->record_buf = nullptr;  // tells later whether the reader took the block

  const uint64_t arenaBytes = static_cast<uint64_t>(readerCachelines) * 64;
  const Workspace regions(pgfi->raw_sample_ct);
  void* block = nullptr;
  if (pgenio::aligned_malloc(arenaBytes + regions.total(), 64, &block)) {
    qzThrow("%s: cachealigned_malloc failed (opening %s)", sourceName, genotypePath.c_str());
  }
  unsigned char* cursor = static_cast<unsigned char*>(block);
  err = pgenio::PgrInit(genotypePath.c_str(), maxRecordWidth, pgfi, pgr, cursor);
  if (err != PglErr::Success) {
    if (!pgr->record_buf) pgenio::aligned_free(block);
    qzThrow("%s: PgrInit(%s) error code %d", sourceName, genotypePath.c_str(), static_cast<int>(err));
  }
  cursor += arenaBytes;
  sampleSubset = reinterpret_cast<uint64_t*>(cursor);
  cursor += regions.subset;
  subsetCumulativeCounts = reinterpret_cast<uint32_t*>(cursor);
  cursor += regions.cumulative;
  dosagePresence = reinterpret_cast<uint64_t*>(cursor);
  cursor += regions.presence;
  dosageValues = reinterpret_cast<uint16_t*>(cursor);
  cursor += regions.values;
  layOutSelection(pgfi->raw_sample_ct);
  genovec = reinterpret_cast<uint64_t*>(cursor);  // set last: marks the file as open
  ++openCount;
}

uint32_t LoadDataPGENProvider::bedSampleCount() {
  const std::string famPath = CompanionPath(genotypePath, ".fam");
  if (!PathExists(famPath)) {
    if (request.kind != SampleRequest::kAll) {
      qzThrow("%s: a sample selection from %s needs its sample count from %s, which does not exist", sourceName,
              genotypePath.c_str(), famPath.c_str());
    }
    return static_cast<uint32_t>(rowCount);  // the .bed's size is checked against rowCount alone
  }
  const uint32_t famCt = CountFamSamples(sourceName, famPath);
  if (request.kind == SampleRequest::kAll && famCt != static_cast<uint32_t>(rowCount)) {
    qzThrow("%s: %s lists %u samples, but the %s has %d rows", sourceName, famPath.c_str(), famCt,
            dataLabel ? dataLabel : "model data", rowCount);
  }
  return famCt;
}

void LoadDataPGENProvider::selectSamples(uint32_t fileSampleCt) {
  std::vector<std::string> fileIds;
  std::string idsPath;
  bool haveIds = false;
  if (request.kind == SampleRequest::kIds) {
    // A PGEN's samples are listed in its .psam (PLINK 2 also takes a .fam).
    const bool bed = IsBedPath(genotypePath);
    idsPath = CompanionPath(genotypePath, bed ? ".fam" : ".psam");
    haveIds = PathExists(idsPath);
    if (!haveIds && !bed && PathExists(CompanionPath(genotypePath, ".fam"))) {
      idsPath = CompanionPath(genotypePath, ".fam");
      haveIds = true;
    }
    if (haveIds) fileIds = ReadSampleIds(sourceName, idsPath);
  }
  fileSampleOfRow = request.resolve(sourceName, genotypePath, fileSampleCt, fileIds, haveIds, idsPath);
}

void LoadDataPGENProvider::layOutSelection(uint32_t fileSampleCt) {
  rowOfSample.clear();
  readCt = fileSampleCt;
  if (fileSampleOfRow.empty()) {
    selectedCt = fileSampleCt;
    return;
  }
  selectedCt = static_cast<uint32_t>(fileSampleOfRow.size());
  bool inPlace = true;
  for (uint32_t r = 1; r < selectedCt && inPlace; ++r) inPlace = fileSampleOfRow[r - 1] < fileSampleOfRow[r];
  if (!inPlace) {
    // Out of file order, each row gathers its sample's value from the whole
    // record: cheaper than the library's subset copy followed by a scatter.
    rowOfSample.assign(fileSampleCt, UINT32_MAX);
    for (uint32_t r = 0; r < selectedCt; ++r) rowOfSample[fileSampleOfRow[r]] = r;
    return;
  }
  // In file order, the library's subset read returns the rows as they are.
  readCt = selectedCt;
  const uint32_t wordCt = (fileSampleCt + 63) / 64;
  memset(sampleSubset, 0, static_cast<size_t>(wordCt) * sizeof(uint64_t));
  for (uint32_t s : fileSampleOfRow) sampleSubset[s / 64] |= uint64_t{1} << (s % 64);
  uint32_t running = 0;
  for (uint32_t w = 0; w < wordCt; ++w) {
    subsetCumulativeCounts[w] = running;
    running += static_cast<uint32_t>(__builtin_popcountll(sampleSubset[w]));
  }
}

double LoadDataPGENProvider::gatherDosages(uint32_t dosageCt, double* out, uint32_t* called) const {
  const uint64_t* geno = genovec;
  const uint32_t* sampleOfRow = fileSampleOfRow.data();
  uint64_t codeCounts[4] = {0, 0, 0, 0};
  for (uint32_t r = 0; r < selectedCt; ++r) {
    const uint32_t s = sampleOfRow[r];
    const unsigned code = static_cast<unsigned>(geno[s / 32] >> (2 * (s % 32))) & 3;
    ++codeCounts[code];
    out[r] = kDosagePairTable[2 * code];
  }
  uint64_t copies = codeCounts[1] + 2 * codeCounts[2];
  uint64_t missing = codeCounts[3];
  const double unit = 1.0 / 16384;
  const uint32_t wordCt = (readCt + 63) / 64;
  uint64_t dosageSum = 0;
  uint32_t i = 0;
  for (uint32_t w = 0; w < wordCt && i < dosageCt; ++w) {
    uint64_t bits = dosagePresence[w];
    while (bits && i < dosageCt) {
      const uint32_t sample = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      if (sample >= readCt) break;  // trailing bits are never samples
      const uint16_t dosage = dosageValues[i++];
      bits &= bits - 1;
      const uint32_t r = rowOfSample[sample];
      if (r == UINT32_MAX) continue;
      // The dosage replaces the sample's hard call, missing or not.
      const uint64_t code = (geno[sample / 32] >> (2 * (sample % 32))) & 3;
      if (code == 3) {
        --missing;
      } else {
        copies -= code;
      }
      dosageSum += dosage;
      out[r] = dosage * unit;
    }
  }
  *called = selectedCt - static_cast<uint32_t>(missing);
  // Exact, as in Dosage16ToDoublesMinus9: the same sum in any order.
  return static_cast<double>(copies) + static_cast<double>(dosageSum) * unit;
}

double LoadDataPGENProvider::loadDosages(int row) {
  const uint32_t sampleCt = readCt;
  const uint32_t vidx = static_cast<uint32_t>(row);
  uint32_t dosageCt = 0;
  // With allele counts, every variant goes through the patched read: a
  // multiallelic variant's hard calls need it, and a two-allele record that
  // carries patch tracks is refused there as it is by the ordinal read.
  const PglErr err =
      alleleOffsets ? pgenio::PgrGetMultiallelic1D(sampleSubset, subsetCumulativeCounts, sampleCt, vidx,
                                                   reader.get(), genovec, dosagePresence, dosageValues, &dosageCt)
                    : pgenio::PgrGet1D(sampleSubset, subsetCumulativeCounts, sampleCt, vidx, 1, reader.get(),
                                       genovec, dosagePresence, dosageValues, &dosageCt);
  if (err != PglErr::Success) {
    qzThrow("%s: read_dosages(varient %d) error code %d (%s: %s)", sourceName, row, static_cast<int>(err),
            genotypePath.c_str(), ReadFailureText(err, reader->file));
  }
  double* out = static_cast<double*>(valueBuffers[0]);
  uint32_t count = 0;
  const double sum =
      rowOfSample.empty()
          ? Dosage16ToDoublesMinus9(genovec, dosagePresence, dosageValues, sampleCt, dosageCt, out, &count)
          : gatherDosages(dosageCt, out, &count);
  return sum / (2.0 * static_cast<int>(count));
}

double LoadDataPGENProvider::loadHardCalls(int row) {
  const uint32_t sampleCt = readCt;
  const PglErr err = pgenio::PgrGet1(sampleSubset, subsetCumulativeCounts, sampleCt,
                                     static_cast<uint32_t>(row), 1, reader.get(), genovec);
  if (err != PglErr::Success) {
    qzThrow("%s: read(varient %d) error code %d (%s: %s)", sourceName, row, static_cast<int>(err),
            genotypePath.c_str(), ReadFailureText(err, reader->file));
  }
  const HostColumn& column = (*hostColumns)[static_cast<size_t>(targetColumns[0])];
  if (column.levelLabels.size() != 3) {
    qzThrow("%s: pgen files contain data with 3 levels (not %d), reading %s", sourceName,
            static_cast<int>(column.levelLabels.size()), genotypePath.c_str());
  }
  // Four samples per genovec byte; the last byte may hold entries past the end.
  int* out = static_cast<int*>(valueBuffers[0]);
  const unsigned char* codes = reinterpret_cast<const unsigned char*>(genovec);
  if (!rowOfSample.empty()) {
    uint64_t codeCounts[4] = {0, 0, 0, 0};
    for (uint32_t r = 0; r < selectedCt; ++r) {
      const uint32_t s = fileSampleOfRow[r];
      const unsigned code = (codes[s / 4] >> (2 * (s % 4))) & 3;
      ++codeCounts[code];
      out[r] = kLevelByteTable[code][0];
    }
    const uint64_t called = selectedCt - codeCounts[3];
    return static_cast<double>(codeCounts[1] + 2 * codeCounts[2]) / (2.0 * static_cast<double>(called));
  }
  const uint32_t wholeBytes = sampleCt / 4;
  uint64_t called = 0;
  uint64_t copies = 0;
  for (uint32_t b = 0; b < wholeBytes; ++b) {
    memcpy(out + 4 * b, kLevelByteTable[codes[b]], sizeof kLevelByteTable[0]);
    called += kCalledByteTable[codes[b]];
    copies += kCopiesByteTable[codes[b]];
  }
  for (uint32_t s = wholeBytes * 4; s < sampleCt; ++s) {
    const unsigned code = (codes[s / 4] >> (2 * (s % 4))) & 3;
    out[s] = kLevelByteTable[code][0];
    if (code != 3) {
      ++called;
      copies += code;
    }
  }
  return static_cast<double>(copies) / (2.0 * static_cast<double>(called));
}

void LoadDataPGENProvider::loadRowImpl(int row) {
  if (targetColumns.size() != 1) {
    qzThrow("%s: pgen only has 1 column, not %d, reading %s", sourceName, static_cast<int>(targetColumns.size()),
            genotypePath.c_str());
  }
  if (!genovec) open();
  const uint32_t variantCt = reader->info.raw_variant_ct;
  if (row < 0 || static_cast<uint32_t>(row) >= variantCt) {
    qzThrow("%s: out of data (record %lld requested but only %d in file), reading %s", sourceName,
            static_cast<long long>(row) + 1, static_cast<int>(variantCt), genotypePath.c_str());
  }
  const double frequency = targetTypes[0] == LoadDataNumericType ? loadDosages(row) : loadHardCalls(row);
  publishValues();
  if (checkpointWanted) {
    std::vector<std::string>& strings = *checkpointStrings;
    const size_t at = static_cast<size_t>(checkpointIndex);
    // Formatted in place: the string keeps its room from row to row.
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%.8f", frequency);
    if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
      strings[at].assign(text, static_cast<size_t>(length));
    } else {
      strings[at] = string_snprintf("%.8f", frequency);
    }
    if (!variantPath.empty()) {
      for (int f = 0; f < VariantTable::kFieldCt; ++f) {
        variants.assign(static_cast<uint64_t>(row), static_cast<VariantTable::Field>(f), strings[at + 1 + f]);
      }
    }
  }
}
