#include "pgen/LoadDataPGENProvider.h"

#include <cfloat>
#include <cmath>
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

}  // namespace

void Dosage16ToDoublesMinus9(const uint64_t* genovec, const uint64_t* dosage_present,
                             const uint16_t* dosage_main, uint32_t sample_ct, uint32_t dosage_ct,
                             double* out) {
  pgenio::GenoarrLookup16x8bx2(genovec, kDosagePairTable, sample_ct, out);
  const double unit = 1.0 / 16384;  // dosages count allele copies in units of 2^-14
  const uint32_t wordCt = (sample_ct + 63) / 64;
  uint32_t i = 0;
  for (uint32_t w = 0; w < wordCt && i < dosage_ct; ++w) {
    uint64_t bits = dosage_present[w];
    while (bits && i < dosage_ct) {
      const uint32_t sample = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      if (sample >= sample_ct) break;  // trailing bits are never samples
      out[sample] = dosage_main[i++] * unit;
      bits &= bits - 1;
    }
  }
}

LoadDataPGENProvider::~LoadDataPGENProvider() {
  // A failed close cannot reach the host from a destructor; the records and
  // blocks are released all the same.
  (void)releaseRecords();
}

void LoadDataPGENProvider::addCheckpointColumns(std::vector<std::string>& names) {
  checkpointIndex = static_cast<int>(names.size());
  names.push_back("MAF");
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
  return failure;
}

void LoadDataPGENProvider::open() {
  // What an earlier failed attempt left goes first.
  if (const char* failure = releaseRecords()) qzThrow("%s", failure);
  fileInfo.reset(new pgenio::PgenFileInfoStruct());
  pgenio::PgenFileInfoStruct* pgfi = fileInfo.get();
  pgenio::PreinitPgfi(pgfi);
  pgfi->vrtype_index = nullptr;  // tells later whether the record took the info arena

  char errorText[pgenio::kPglErrorTextBytes];
  errorText[0] = 0;
  uint32_t indexLayout = 0;
  uint32_t infoCachelines = 0;
  PglErr err = pgenio::PgfiInitPhase1(genotypePath.c_str(), pgenio::kPgenUnknownCt,
                                      static_cast<uint32_t>(rowCount), 0, &indexLayout, pgfi,
                                      &infoCachelines, errorText);
  if (err != PglErr::Success) {
    qzThrow("%s: PgfiInitPhase1(%s) %s", sourceName, genotypePath.c_str(), errorText);
  }
  if (pgfi->raw_sample_ct == 0) {
    qzThrow("%s: pgen file '%s' has no samples", sourceName, genotypePath.c_str());
  }
  void* infoArena = nullptr;
  if (infoCachelines != 0 &&
      pgenio::aligned_malloc(static_cast<uint64_t>(infoCachelines) * 64, 64, &infoArena)) {
    qzThrow("%s: cachealigned_malloc failed", sourceName);
  }
  uint32_t maxRecordWidth = 0;
  uint32_t readerCachelines = 0;
  err = pgenio::PgfiInitPhase2(indexLayout, 1, 1, 0, 0, pgfi->raw_variant_ct, &maxRecordWidth,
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
    qzThrow("%s: cachealigned_malloc failed", sourceName);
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
  genovec = reinterpret_cast<uint64_t*>(cursor);  // set last: marks the file as open
  ++openCount;
}

double LoadDataPGENProvider::loadDosages(int row) {
  const uint32_t sampleCt = reader->info.raw_sample_ct;
  uint32_t dosageCt = 0;
  const PglErr err = pgenio::PgrGet1D(sampleSubset, subsetCumulativeCounts, sampleCt,
                                      static_cast<uint32_t>(row), 1, reader.get(), genovec,
                                      dosagePresence, dosageValues, &dosageCt);
  if (err != PglErr::Success) {
    qzThrow("%s: read_dosages(varient %d) error code %d", sourceName, row, static_cast<int>(err));
  }
  double* out = static_cast<double*>(valueBuffers[0]);
  Dosage16ToDoublesMinus9(genovec, dosagePresence, dosageValues, sampleCt, dosageCt, out);
  double sum = 0;
  int count = 0;
  for (int i = 0; i < rowCount; ++i) {
    if (std::fabs(out[i]) <= DBL_MAX) {  // neither NA nor an infinity
      sum += out[i];
      ++count;
    }
  }
  return sum / (2.0 * count);
}

double LoadDataPGENProvider::loadHardCalls(int row) {
  const uint32_t sampleCt = reader->info.raw_sample_ct;
  const PglErr err = pgenio::PgrGet1(sampleSubset, subsetCumulativeCounts, sampleCt,
                                     static_cast<uint32_t>(row), 1, reader.get(), genovec);
  if (err != PglErr::Success) {
    qzThrow("%s: read(varient %d) error code %d", sourceName, row, static_cast<int>(err));
  }
  const HostColumn& column = (*hostColumns)[static_cast<size_t>(targetColumns[0])];
  if (column.levelLabels.size() != 3) {
    qzThrow("%s: pgen files contain data with 3 levels (not %d)", sourceName,
            static_cast<int>(column.levelLabels.size()));
  }
  // Four samples per genovec byte; the last byte may hold entries past the end.
  int* out = static_cast<int*>(valueBuffers[0]);
  const unsigned char* codes = reinterpret_cast<const unsigned char*>(genovec);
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
    qzThrow("%s: pgen only has 1 column, not %d", sourceName, static_cast<int>(targetColumns.size()));
  }
  if (!genovec) open();
  const uint32_t variantCt = reader->info.raw_variant_ct;
  if (row < 0 || static_cast<uint32_t>(row) >= variantCt) {
    qzThrow("%s: out of data (record %lld requested but only %d in file)", sourceName,
            static_cast<long long>(row) + 1, static_cast<int>(variantCt));
  }
  const double frequency = targetTypes[0] == LoadDataNumericType ? loadDosages(row) : loadHardCalls(row);
  publishValues();
  if (checkpointWanted) {
    (*checkpointStrings)[static_cast<size_t>(checkpointIndex)] = string_snprintf("%.8f", frequency);
  }
}
