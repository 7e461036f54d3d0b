#include "pgen/provider.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame/format.h"
#include "pgen/dosage_tables.h"
#include "pgen/dosage_values.h"

using pgenio::PglErr;

namespace {

// What went wrong in a failed record read, for the person reading the message.
const char* ReadFailureText(PglErr err, const pgenio::PgenFileStruct* file) {
  switch (err) {
    case PglErr::Malformed:
      return "the record is malformed";
    case PglErr::ReadFail:
      return pgenio::PgenFileAtEof(file) ? "unexpected end of file" : std::strerror(errno);
    default:
      return "the reader was called improperly";
  }
}

}  // namespace

LoadDataPGENProvider::LoadDataPGENProvider() : pgen(pgenio::PgenFileCreate()) {
  if (!pgen) throw std::bad_alloc();  // as the provider's own allocation would
}

LoadDataPGENProvider::~LoadDataPGENProvider() {
  // A failed close cannot reach the host from a destructor; the file's
  // memory is released all the same.
  (void)closeFile();
  pgenio::PgenFileDestroy(pgen);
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

int LoadDataPGENProvider::getNumVariants() { return opened ? static_cast<int>(pgenio::PgenFileVariantCt(pgen)) : 0; }

const char* LoadDataPGENProvider::closeFile() {
  opened = false;
  if (pgenio::CleanupPgenFile(pgen) == PglErr::Success) return nullptr;
  return pgenio::PgenFileFailedStep(pgen) == pgenio::PgenFileStep::close_reader ? "CleanupPgr not happy"
                                                                                : "CleanupPgfi not happy";
}

void LoadDataPGENProvider::open() {
  // What an earlier failed attempt left goes first.
  if (const char* failure = closeFile()) qzThrow("%s: %s (closing %s)", sourceName, failure, genotypePath.c_str());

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
  PglErr err =
      pgenio::PgenFileOpenHeader(genotypePath.c_str(), pgenio::kPgenUnknownCt, expectedSamples, pgen, errorText);
  if (err != PglErr::Success) throwOpenFailure(err, errorText);
  const uint32_t fileSampleCt = pgenio::PgenFileRawSampleCt(pgen);
  const uint32_t fileVariantCt = pgenio::PgenFileVariantCt(pgen);
  if (fileSampleCt == 0) {
    qzThrow("%s: pgen file '%s' has no samples", sourceName, genotypePath.c_str());
  }
  if (selecting) {
    selectSamples(fileSampleCt);
  } else {
    fileSampleOfRow.clear();
  }
  if (!variantPath.empty()) {
    variants.read(sourceName, variantPath);
    if (variants.size() != fileVariantCt) {
      qzThrow("%s: %s lists %llu variants, but %s has %u", sourceName, variantPath.c_str(),
              static_cast<unsigned long long>(variants.size()), genotypePath.c_str(), fileVariantCt);
    }
  }
  layOutSelection(fileSampleCt);
  err = pgenio::PgenFileOpenIndex(pgen, errorText);
  if (err == PglErr::Success) {
    err = pgenio::PgenFileOpenReader(inFileOrder.empty() ? nullptr : inFileOrder.data(),
                                     static_cast<uint32_t>(inFileOrder.size()), pgen, errorText);
  }
  if (err != PglErr::Success) throwOpenFailure(err, errorText);
  opened = true;
  ++openCount;
}

void LoadDataPGENProvider::throwOpenFailure(PglErr err, const char* errorText) const {
  const char* path = genotypePath.c_str();
  switch (pgenio::PgenFileFailedStep(pgen)) {
    case pgenio::PgenFileStep::header:
      qzThrow("%s: PgfiInitPhase1(%s) %s", sourceName, path, errorText);
    case pgenio::PgenFileStep::index:
      qzThrow("%s: PgfiInitPhase2(%s) %s", sourceName, path, errorText);
    case pgenio::PgenFileStep::alloc:
      qzThrow("%s: cachealigned_malloc failed (opening %s)", sourceName, path);
    default:
      qzThrow("%s: PgrInit(%s) error code %d", sourceName, path, static_cast<int>(err));
  }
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
  inFileOrder.clear();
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
  inFileOrder = fileSampleOfRow;
}

double LoadDataPGENProvider::loadDosages(int row) {
  const PglErr err = pgenio::PgenFileGet1D(static_cast<uint32_t>(row), pgen);
  if (err != PglErr::Success) {
    qzThrow("%s: read_dosages(varient %d) error code %d (%s: %s)", sourceName, row, static_cast<int>(err),
            genotypePath.c_str(), ReadFailureText(err, pgen));
  }
  double* out = static_cast<double*>(valueBuffers[0]);
  uint32_t count = 0;
  const uint64_t* genovec = pgenio::PgenFileGenovec(pgen);
  const uint64_t* present = pgenio::PgenFileDosagePresent(pgen);
  const uint16_t* dosages = pgenio::PgenFileDosageMain(pgen);
  const uint32_t sampleCt = pgenio::PgenFileSampleCt(pgen);
  const uint32_t dosageCt = pgenio::PgenFileDosageCt(pgen);
  const double sum =
      rowOfSample.empty()
          ? Dosage16ToDoublesMinus9(kDosagePairTable, genovec, present, dosages, sampleCt, dosageCt, out, &count)
          : GatherDosagesToDoubles(kDosagePairTable, genovec, present, dosages, sampleCt, dosageCt,
                                   fileSampleOfRow.data(), rowOfSample.data(), selectedCt, out, &count);
  return sum / (2.0 * static_cast<int>(count));
}

double LoadDataPGENProvider::loadHardCalls(int row) {
  const uint32_t sampleCt = pgenio::PgenFileSampleCt(pgen);
  const PglErr err = pgenio::PgenFileGet1(static_cast<uint32_t>(row), pgen);
  if (err != PglErr::Success) {
    qzThrow("%s: read(varient %d) error code %d (%s: %s)", sourceName, row, static_cast<int>(err), genotypePath.c_str(),
            ReadFailureText(err, pgen));
  }
  const HostColumn& column = (*hostColumns)[static_cast<size_t>(targetColumns[0])];
  if (column.levelLabels.size() != 3) {
    qzThrow("%s: pgen files contain data with 3 levels (not %d), reading %s", sourceName,
            static_cast<int>(column.levelLabels.size()), genotypePath.c_str());
  }
  // Four samples per genovec byte; the last byte may hold entries past the end.
  int* out = static_cast<int*>(valueBuffers[0]);
  const unsigned char* codes = reinterpret_cast<const unsigned char*>(pgenio::PgenFileGenovec(pgen));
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
  if (!opened) open();
  const uint32_t variantCt = pgenio::PgenFileVariantCt(pgen);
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
