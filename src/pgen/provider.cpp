#include "pgen/provider.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame/file_kind.h"
#include "frame/kept_texts.h"
#include "frame/provider_error.h"
#include "frame/samples_option.h"
#include "frame/threads_option.h"
#include "frame/variants_option.h"
#include "pgen/dosage_tables.h"
#include "pgen/dosage_values.h"
#include "util/bytes.h"
#include "util/stream_copy.h"

using pgenio::PglErr;
using sample_select::SampleRequest;
using sample_select::SampleSelectionError;

namespace {
// Slots of each read-ahead reader: a record's calls and dosages each.
constexpr unsigned kSlotsPerReader = 8;
}  // namespace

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

// A record that ends early is the file's fault; one the reader cannot decode
// is a damaged record's.
LoadDataErrorKind ReadFailureKind(PglErr err) {
  return err == PglErr::ReadFail ? LoadDataFileError : LoadDataDataError;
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
  threadCount = ReadThreadsOption(sourceName);
  ReadSelectionOptions(options, sourceName, genotypePath, &request, &variantRequest);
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
  if (!opened) return 0;
  return static_cast<int>(variantOfRow.empty() ? pgenio::PgenFileVariantCt(pgen) : variantOfRow.size());
}

void LoadDataPGENProvider::selectVariants() {
  variantOfRow.clear();
  if (variantRequest.everyVariant()) return;
  try {
    if (variantPath.empty()) {
      const bool bed = IsBedPath(genotypePath);
      variant_select::RefuseWithoutList(variantRequest, "no variant list lies beside the file (" +
                                                            CompanionPath(genotypePath, bed ? ".bim" : ".pvar") +
                                                            " does not exist)");
    }
    variant_select::VariantList list;
    list.count = variants.size();
    list.name = variantPath;
    list.chromosome = [this](uint64_t v, std::string& out) { variants.assign(v, VariantTable::kChr, out); };
    list.id = [this](uint64_t v, std::string& out) { variants.assign(v, VariantTable::kSnp, out); };
    std::string text;
    list.position = [this, &text](uint64_t v, uint32_t* position) {
      variants.assign(v, VariantTable::kBp, text);
      if (text.empty() || text.size() > 10) return false;
      uint64_t value = 0;
      for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
      }
      if (value > UINT32_MAX) return false;
      *position = static_cast<uint32_t>(value);
      return true;
    };
    variantOfRow = variant_select::ResolveVariants(variantRequest, list);
  } catch (const variant_select::VariantSelectionError& e) {
    throwVariantSelectionError(sourceName, genotypePath, e);
  }
}

const char* LoadDataPGENProvider::closeFile() {
  opened = false;
  lastRow = -2;
  ring.reset();  // joins the workers before their readers go
  team.reset();
  for (pgenio::PgenFileStruct* file : workerFiles) pgenio::PgenFileDestroy(file);
  workerFiles.clear();
  aheadSlots.clear();
  partTallies.clear();
  if (pgenio::CleanupPgenFile(pgen) == PglErr::Success) return nullptr;
  return pgenio::PgenFileFailedStep(pgen) == pgenio::PgenFileStep::close_reader ? KEPT_CLEANUP_PGR : KEPT_CLEANUP_PGFI;
}

void LoadDataPGENProvider::open() {
  // What an earlier failed attempt left goes first.
  if (const char* failure = closeFile()) {
    throwProviderErrorf(LoadDataFileError, sourceName, genotypePath,
                        "cannot close what an earlier failed opening left (%s)", failure);
  }

  // A FIFO or device would block the open or give endless bytes.
  RequireRegularFile(sourceName, genotypePath);
  const bool selecting = !request.everySample();
  try {
    sample_select::CheckRowCount(request, rowCount, dataLabel);
  } catch (const SampleSelectionError& e) {
    throwSelectionError(sourceName, genotypePath, e);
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
    throwProviderErrorf(LoadDataFileError, sourceName, "", KEPT_NO_SAMPLES, genotypePath.c_str());
  }
  readSampleList();
  if (selecting) {
    selectSamples(fileSampleCt);
  } else {
    fileSampleOfRow.clear();
  }
  if (!variantPath.empty()) {
    variants.read(sourceName, variantPath);
    if (variants.size() != fileVariantCt) throwVariantCountMismatch(variants.size(), fileVariantCt);
  }
  selectVariants();
  layOutSelection(fileSampleCt);
  nameRows(fileSampleCt);
  err = pgenio::PgenFileOpenIndex(pgen, errorText);
  if (err == PglErr::Success) {
    err = pgenio::PgenFileOpenReader(inFileOrder.empty() ? nullptr : inFileOrder.data(),
                                     static_cast<uint32_t>(inFileOrder.size()), pgen, errorText);
  }
  if (err != PglErr::Success) throwOpenFailure(err, errorText);
  openedSampleCt = expectedSamples;
  if (threadCount > 1) openWorkers();
  opened = true;
  ++openCount;
}

void LoadDataPGENProvider::openWorkers() {
  // Each worker reads through a reader and file handle of its own; opened as
  // the main one was, so a failure here means the file changed meanwhile.
  char errorText[pgenio::kPglErrorTextBytes];
  workerFiles.clear();
  // Reading a record costs a fraction of writing its values, which the team
  // shares: one reader keeps up with four threads writing.
  const unsigned readers = threadCount / 4 > 1 ? threadCount / 4 : 1;
  for (unsigned w = 0; w < readers; ++w) {
    pgenio::PgenFileStruct* file = pgenio::PgenFileCreate();
    if (!file) throw std::bad_alloc();
    workerFiles.push_back(file);
    errorText[0] = 0;
    PglErr err =
        pgenio::PgenFileOpenHeader(genotypePath.c_str(), pgenio::kPgenUnknownCt, openedSampleCt, file, errorText);
    if (err == PglErr::Success) err = pgenio::PgenFileOpenIndex(file, errorText);
    if (err == PglErr::Success) {
      err = pgenio::PgenFileOpenReader(inFileOrder.empty() ? nullptr : inFileOrder.data(),
                                       static_cast<uint32_t>(inFileOrder.size()), file, errorText);
    }
    if (err != PglErr::Success) {
      throwProviderErrorf(LoadDataFileError, sourceName, genotypePath,
                          "cannot open a reader for read-ahead thread %u: the file may have changed since it was "
                          "opened (%s)",
                          w + 1, MessageText(errorText).c_str());
    }
  }
  // Eight slots a reader, small (a record's calls and dosages), so that a
  // reader runs ahead through short stalls and is woken once per few rows.
  recordSampleCt = pgenio::PgenFileSampleCt(pgen);
  aheadSlots.assign(static_cast<size_t>(readers) * kSlotsPerReader, AheadSlot());
  // Rows in file order are written in parts, a few per thread, each whole
  // words of the dosage bits; gathered rows are written whole.
  team = std::make_unique<ahead::Team>(threadCount - 1);
  if (rowOfSample.empty()) {
    const uint32_t perPart = static_cast<uint32_t>(util::DivUp(util::DivUp(recordSampleCt, 4 * team->size()), 64) * 64);
    partSamples = perPart < 256 ? 256 : perPart;
    partCount = static_cast<uint32_t>(util::DivUp(recordSampleCt, partSamples));
  } else {
    partSamples = 0;
    partCount = 0;
  }
  partTallies.assign(partCount, DosageTally());
  for (AheadSlot& slot : aheadSlots) {
    slot.genovec.resize(util::DivUp(recordSampleCt, 32));
    slot.dosagePresent.resize(util::DivUp(recordSampleCt, 64));
    slot.dosages.resize(recordSampleCt);
    slot.dosageIndexOfPart.resize(partCount);
  }
  ring = std::make_unique<ahead::ReadAhead>(
      readers, kSlotsPerReader,
      [this](unsigned worker, unsigned slot, int64_t row) { decodeAhead(worker, slot, row); });
}

void LoadDataPGENProvider::decodeAhead(unsigned worker, unsigned slot, int64_t row) {
  pgenio::PgenFileStruct* file = workerFiles[worker];
  AheadSlot& target = aheadSlots[slot];
  readRow(file, static_cast<int>(row), aheadHardCalls);
  const Record record = RecordOf(file);
  // Streamed: the slot was last read by the threads that wrote its row out,
  // on other cores, and ordinary stores would fetch each line back first.
  util::StreamCopy(target.genovec.data(), record.genovec, sizeof(uint64_t) * target.genovec.size(), 0);
  target.dosageCt = aheadHardCalls ? 0 : record.dosageCt;
  if (target.dosageCt == 0) return;
  util::StreamCopy(target.dosagePresent.data(), record.dosagePresent, sizeof(uint64_t) * target.dosagePresent.size(),
                   0);
  util::StreamCopy(target.dosages.data(), record.dosages, sizeof(uint16_t) * target.dosageCt, 0);
  // Where each part's dosages begin, counted once here rather than by each part.
  DosageIndexOfParts(target.dosagePresent.data(), recordSampleCt, partSamples, partCount, target.dosageCt,
                     target.dosageIndexOfPart.data());
}

void LoadDataPGENProvider::throwOpenFailure(PglErr err, const char* errorText) const {
  const char* path = genotypePath.c_str();
  // The library's texts stay whole, in parentheses, after a plain first clause.
  const std::string libraryText = MessageText(errorText);
  switch (pgenio::PgenFileFailedStep(pgen)) {
    case pgenio::PgenFileStep::header: {
      const std::string kept = string_snprintf(KEPT_PHASE1_FAILED, path, libraryText.c_str());
      LoadDataErrorKind kind = LoadDataFileError;
      const std::string clause = headerFailureClause(err, &kind);
      throwProviderError(kind, sourceName, "", clause + " (" + kept + ")");
    }
    case pgenio::PgenFileStep::index:
      throwProviderErrorf(LoadDataFileError, sourceName, "",
                          "cannot read the variant index of %s (" KEPT_PHASE2_FAILED ")", path, path,
                          libraryText.c_str());
    case pgenio::PgenFileStep::alloc:
      // Running out of memory is no fault of the file, the caller or the data.
      throwProviderError(LoadDataUnclassified, sourceName, genotypePath,
                         "not enough memory to open the file (" KEPT_ALLOC_FAILED ")");
    default:
      throwProviderErrorf(LoadDataFileError, sourceName, "", "cannot start reading %s (" KEPT_READER_INIT_FAILED ")",
                          path, path, static_cast<int>(err));
  }
}

std::string LoadDataPGENProvider::headerFailureClause(PglErr err, LoadDataErrorKind* kind) const {
  const char* path = genotypePath.c_str();
  const bool bed = IsBedPath(genotypePath);
  std::string clause = OtherFileClause(genotypePath, bed ? ".bed" : "PGEN");
  if (!clause.empty()) return clause;
  *kind = LoadDataFileError;
  if (bed && rowCountSizesBed && err == PglErr::Malformed) {
    *kind = LoadDataInputError;
    return string_snprintf(
        "rowCount is %d, which does not fit the size of %s: pass the .bed's sample count, or put its .fam beside it",
        rowCount, path);
  }
  if (!bed && (err == PglErr::Inconsistent || err == PglErr::ImproperCall)) {
    // Only the sample count was given: the file holds another, or no file
    // could hold rowCount. The file's own count comes from a second look at
    // the header, on this failure path only.
    pgenio::PgenFileStruct* probe = pgenio::PgenFileCreate();
    char probeText[pgenio::kPglErrorTextBytes];
    uint32_t fileSamples = 0;
    if (probe && pgenio::PgenFileOpenHeader(path, pgenio::kPgenUnknownCt, pgenio::kPgenUnknownCt, probe, probeText) ==
                     PglErr::Success) {
      fileSamples = pgenio::PgenFileRawSampleCt(probe);
    }
    pgenio::PgenFileDestroy(probe);
    if (fileSamples && fileSamples != static_cast<uint32_t>(rowCount)) {
      *kind = LoadDataInputError;
      return string_snprintf("rowCount is %d, but %s has %u samples: pass %u, or choose samples with samples=",
                             rowCount, path, fileSamples, fileSamples);
    }
  }
  return string_snprintf("cannot open %s as a %s file", path, bed ? ".bed" : "PGEN");
}

void LoadDataPGENProvider::throwVariantCountMismatch(uint64_t listed, uint32_t fileVariants) const {
  const std::string kept = string_snprintf("%s lists %llu variants, but %s has %u", variantPath.c_str(),
                                           static_cast<unsigned long long>(listed), genotypePath.c_str(), fileVariants);
  if (rowCountSizesBed) {
    // Without a .fam the variant count comes from the file's size and
    // rowCount: a wrong rowCount, not the .bim, is the likelier fault.
    throwProviderErrorf(LoadDataInputError, sourceName, "",
                        "rowCount is %d, which makes %s hold %u variants, but %s lists %llu: pass the .bed's sample "
                        "count, or put its .fam beside it (%s)",
                        rowCount, genotypePath.c_str(), fileVariants, variantPath.c_str(),
                        static_cast<unsigned long long>(listed), kept.c_str());
  }
  throwProviderError(LoadDataFileError, sourceName, "", kept);
}

uint32_t LoadDataPGENProvider::bedSampleCount() {
  const std::string famPath = CompanionPath(genotypePath, ".fam");
  rowCountSizesBed = false;
  if (!PathExists(famPath)) {
    if (!request.everySample()) {
      throwProviderErrorf(LoadDataFileError, sourceName, genotypePath,
                          "samples needs the .bed's sample count, which its .fam gives, but %s does not exist",
                          famPath.c_str());
    }
    rowCountSizesBed = true;
    return static_cast<uint32_t>(rowCount);  // the .bed's size is checked against rowCount alone
  }
  const uint32_t famCt = CountFamSamples(sourceName, famPath);
  if (request.everySample() && famCt != static_cast<uint32_t>(rowCount)) {
    throwProviderErrorf(LoadDataInputError, sourceName, "",
                        "rowCount is %d, but %s lists %u samples: pass %u, or choose samples with samples= (the %s "
                        "has %d rows)",
                        rowCount, famPath.c_str(), famCt, famCt, dataLabel ? dataLabel : "model data", rowCount);
  }
  return famCt;
}

void LoadDataPGENProvider::readSampleList() {
  sampleIds.clear();
  sampleListPath.clear();
  // A PGEN's samples are listed in its .psam (PLINK 2 also takes a .fam).
  const bool bed = IsBedPath(genotypePath);
  const std::string wanted = CompanionPath(genotypePath, bed ? ".fam" : ".psam");
  std::string idsPath = wanted;
  if (!PathExists(idsPath) && !bed && PathExists(CompanionPath(genotypePath, ".fam"))) {
    idsPath = CompanionPath(genotypePath, ".fam");
  }
  if (!PathExists(idsPath)) {
    sampleListName = "no sample list lies beside the file (" + wanted + " does not exist)";
    return;
  }
  sampleIds = ReadSampleIds(sourceName, idsPath);
  sampleListPath = idsPath;
  sampleListName = idsPath;
}

void LoadDataPGENProvider::selectSamples(uint32_t fileSampleCt) {
  sample_select::SampleIdList list;
  list.name = sampleListName;
  if (!sampleListPath.empty()) {
    list.ids = &sampleIds;
    const std::string& path = sampleListPath;
    const bool fam = path.size() >= 4 && path.compare(path.size() - 4, 4, ".fam") == 0;
    list.matchedAgainst = fam ? "IID, the .fam's second column" : "its IID column";
  }
  try {
    fileSampleOfRow = sample_select::ResolveSamples(request, fileSampleCt, list);
  } catch (const SampleSelectionError& e) {
    throwSelectionError(sourceName, genotypePath, e);
  }
}

void LoadDataPGENProvider::nameRows(uint32_t fileSampleCt) {
  rowIds.clear();
  if (sampleListPath.empty()) return;
  if (sampleIds.size() != fileSampleCt) {
    throwProviderErrorf(LoadDataFileError, sourceName, genotypePath,
                        "%s lists %zu sample IDs, but the file has %u samples, so its rows cannot be named: put the "
                        "file's own sample list beside it",
                        sampleListPath.c_str(), sampleIds.size(), fileSampleCt);
  }
  if (fileSampleOfRow.empty()) {
    rowIds.swap(sampleIds);
  } else {
    rowIds.reserve(fileSampleOfRow.size());
    for (const uint32_t s : fileSampleOfRow) rowIds.push_back(sampleIds[s]);
  }
  sampleIds = std::vector<std::string>();  // the list is not needed past the opening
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

void LoadDataPGENProvider::readRow(pgenio::PgenFileStruct* file, int row, bool hardCalls) const {
  const uint32_t variant = variantOf(row);
  if (hardCalls) {
    const PglErr err = pgenio::PgenFileGet1(variant, file);
    if (err != PglErr::Success) {
      throwProviderErrorf(ReadFailureKind(err), sourceName, genotypePath,
                          "cannot read row %d: %s (" KEPT_READ_FAILED ")", row, ReadFailureText(err, file), row,
                          static_cast<int>(err));
    }
    return;
  }
  const PglErr err = pgenio::PgenFileGet1D(variant, file);
  if (err != PglErr::Success) {
    throwProviderErrorf(ReadFailureKind(err), sourceName, genotypePath,
                        "cannot read row %d: %s (" KEPT_READ_DOSAGES_FAILED ")", row, ReadFailureText(err, file), row,
                        static_cast<int>(err));
  }
}

LoadDataPGENProvider::Record LoadDataPGENProvider::RecordOf(const pgenio::PgenFileStruct* file) {
  return Record{pgenio::PgenFileGenovec(file), pgenio::PgenFileDosagePresent(file), pgenio::PgenFileDosageMain(file),
                pgenio::PgenFileSampleCt(file), pgenio::PgenFileDosageCt(file)};
}

double LoadDataPGENProvider::convertDosages(const Record& record, double* out) const {
  uint32_t count = 0;
  const double sum = rowOfSample.empty()
                         ? Dosage16ToDoublesMinus9(kDosagePairTable, record.genovec, record.dosagePresent,
                                                   record.dosages, record.sampleCt, record.dosageCt, out, &count)
                         : GatherDosagesToDoubles(kDosagePairTable, record.genovec, record.dosagePresent,
                                                  record.dosages, record.sampleCt, record.dosageCt,
                                                  fileSampleOfRow.data(), rowOfSample.data(), selectedCt, out, &count);
  return sum / (2.0 * static_cast<int>(count));
}

void LoadDataPGENProvider::requireThreeLevels() const {
  const HostColumn& column = (*hostColumns)[static_cast<size_t>(targetColumns[0])];
  if (column.levelLabels.size() != 3) {
    throwProviderErrorf(LoadDataInputError, sourceName, genotypePath,
                        "an ordinal column needs three levels, for 0, 1 and 2 copies (" KEPT_THREE_LEVELS ")",
                        static_cast<int>(column.levelLabels.size()));
  }
}

namespace {

// The levels of samples `from` (a multiple of 4) to `to` - 1 of a record's
// calls into out[from] .. out[to - 1], with their tally.
DosageTally HardCallsRange(const unsigned char* codes, uint32_t from, uint32_t to, int* out) {
  // Counted in locals, which stay in registers (see DosagesToDoublesRange).
  uint64_t called = 0;
  uint64_t copies = 0;
  const uint32_t byteEnd = to / 4;
  for (uint32_t b = from / 4; b < byteEnd; ++b) {
    const unsigned code = codes[b];
    memcpy(out + 4 * b, kLevelByteTable[code], sizeof kLevelByteTable[0]);
    called += kHardCallCounts.called[code];
    copies += kHardCallCounts.copies[code];
  }
  DosageTally tally;
  tally.called = called;
  tally.copies = copies;
  for (uint32_t s = byteEnd * 4; s < to; ++s) {
    const unsigned code = (codes[s / 4] >> (2 * (s % 4))) & 3;
    out[s] = kLevelByteTable[code][0];
    if (code != 3) {
      ++tally.called;
      tally.copies += code;
    }
  }
  return tally;
}

double HardCallFrequency(const DosageTally& tally) {
  return static_cast<double>(tally.copies) / (2.0 * static_cast<double>(tally.called));
}

}  // namespace

double LoadDataPGENProvider::convertHardCalls(const Record& record, int* out) const {
  // Four samples per genovec byte; the last byte may hold entries past the end.
  const unsigned char* codes = reinterpret_cast<const unsigned char*>(record.genovec);
  if (rowOfSample.empty()) return HardCallFrequency(HardCallsRange(codes, 0, record.sampleCt, out));
  uint64_t codeCounts[4] = {0, 0, 0, 0};
  for (uint32_t r = 0; r < selectedCt; ++r) {
    const uint32_t s = fileSampleOfRow[r];
    const unsigned code = (codes[s / 4] >> (2 * (s % 4))) & 3;
    ++codeCounts[code];
    out[r] = kLevelByteTable[code][0];
  }
  DosageTally tally;
  tally.copies = codeCounts[1] + 2 * codeCounts[2];
  tally.called = selectedCt - codeCounts[3];
  return HardCallFrequency(tally);
}

double LoadDataPGENProvider::finishAhead(unsigned slotIndex, bool hardCalls, void* out) {
  const AheadSlot& slot = aheadSlots[slotIndex];
  const Record record{slot.genovec.data(), slot.dosagePresent.data(), slot.dosages.data(), recordSampleCt,
                      slot.dosageCt};
  if (partCount == 0) {
    return hardCalls ? convertHardCalls(record, static_cast<int*>(out))
                     : convertDosages(record, static_cast<double*>(out));
  }
  // Each part writes its own samples and tally; the tallies are whole
  // numbers, so their sum is the whole row's whatever part ran where.
  // Streamed on the helpers only: the caller's own parts stay in its cache.
  auto part = [&](unsigned p, bool helper) {
    const uint32_t from = p * partSamples;
    const uint32_t to = std::min(from + partSamples, record.sampleCt);
    partTallies[p] =
        hardCalls
            ? HardCallsRange(reinterpret_cast<const unsigned char*>(record.genovec), from, to, static_cast<int*>(out))
            : DosagesToDoublesRange(kDosagePairTable, record.genovec, record.dosagePresent, record.dosages, from, to,
                                    slot.dosageIndexOfPart[p], record.dosageCt, static_cast<double*>(out), helper);
  };
  team->run(partCount, part);
  DosageTally tally;
  for (const DosageTally& t : partTallies) tally.Add(t);
  if (hardCalls) return HardCallFrequency(tally);
  return tally.Sum() / (2.0 * static_cast<int>(tally.called));
}

void LoadDataPGENProvider::loadRowImpl(int row) {
  if (targetColumns.size() != 1) {
    throwProviderErrorf(LoadDataInputError, sourceName, genotypePath, KEPT_ONE_COLUMN, "pgen",
                        static_cast<int>(targetColumns.size()));
  }
  if (!opened) open();
  const uint32_t variantCt = static_cast<uint32_t>(getNumVariants());
  if (row < 0 || static_cast<uint32_t>(row) >= variantCt) {
    throwProviderErrorf(LoadDataInputError, sourceName, genotypePath, "%s (" KEPT_OUT_OF_DATA ")",
                        RowOutsideText(row, variantCt).c_str(), static_cast<long long>(row) + 1,
                        static_cast<int>(variantCt));
  }
  const bool hardCalls = targetTypes[0] != LoadDataNumericType;
  double frequency = 0;
  if (ring && ring->expects(row) && aheadHardCalls == hardCalls) {
    // Read ahead: the row's error, if it had one, is raised here.
    const unsigned slot = ring->take(row);
    if (hardCalls) requireThreeLevels();
    frequency = finishAhead(slot, hardCalls, valueBuffers[0]);
    ring->release();
  } else {
    // A first row, or a jump: read here, and start reading ahead once rows
    // come in order.
    if (ring) ring->stop();
    const bool inOrder = row == lastRow + 1;
    lastRow = -2;
    readRow(pgen, row, hardCalls);
    if (hardCalls) {
      requireThreeLevels();
      frequency = convertHardCalls(RecordOf(pgen), static_cast<int*>(valueBuffers[0]));
    } else {
      frequency = convertDosages(RecordOf(pgen), static_cast<double*>(valueBuffers[0]));
    }
    if (ring && inOrder && static_cast<uint32_t>(row) + 1 < variantCt) {
      aheadHardCalls = hardCalls;
      ring->start(row + 1, variantCt);
    }
  }
  lastRow = row;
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
        variants.assign(variantOf(row), static_cast<VariantTable::Field>(f), strings[at + 1 + f]);
      }
    }
  }
}
