/*
 * Serves the records of a VCF or BCF file as rows of one numeric or integer target column. init()
 * reads the options, open() ties the file's samples to the target's rows and picks the field, and
 * loadRowImpl() seeks a record, decodes it into the value buffer and, when wanted, fills seven
 * checkpoint strings. A load opens the reader itself if it is closed, and a failed setup or read
 * closes it, so that the next load starts afresh. Reader errors pass through failCaught(), which
 * sorts them into the host's error kinds.
 */
#include <Rcpp.h>

#include "vcf/vcf_provider.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "frame/file_kind.h"
#include "frame/interrupt.h"
#include "frame/kept_texts.h"
#include "frame/provider_error.h"
#include "frame/samples_option.h"
#include "frame/threads_option.h"
#include "frame/variants_option.h"
#include "vcfio/vcf_error.h"

namespace {

// The FORMAT field the option "field" asks for: NULL, or no such slot, lets
// each record choose.
vcfio::Field readField(SEXP options) {
  SEXP name = Rf_install("field");
  if (!R_has_slot(options, name)) return vcfio::Field::automatic;
  SEXP value = R_do_slot(options, name);
  if (TYPEOF(value) == NILSXP) return vcfio::Field::automatic;
  if (TYPEOF(value) == STRSXP && Rf_xlength(value) == 1 && STRING_ELT(value, 0) != NA_STRING) {
    const std::string text = R_CHAR(STRING_ELT(value, 0));
    if (text == "DS") return vcfio::Field::ds;
    if (text == "GP") return vcfio::Field::gp;
    if (text == "GT") return vcfio::Field::gt;
  }
  // Reached by a wrong type, a length other than 1, NA or an unknown name; case counts, so "ds" is
  // refused. init() reports it as an input error.
  throw std::runtime_error(
      "the field option must be NULL (each record's first of DS, GP and GT), \"DS\", \"GP\" or \"GT\"");
}

}  // namespace

void LoadDataVCFProvider::fail(LoadDataErrorKind kind, const std::string& file, const std::string& what) const {
  throwProviderError(kind, sourceName, file, what);
}

// Call this only from inside a catch handler: it rethrows the exception in flight to find its
// type, and a bare throw with none in flight ends the process.
void LoadDataVCFProvider::failCaught() const {
  try {
    throw;
  } catch (const vcfio::Error& e) {
    if (e.kind == vcfio::Error::Kind::notRegular) {
      fail(LoadDataFileError, "",
           e.file + " is not a regular file (a FIFO, device or directory): give a VCF or BCF file");
    }
    // A file of another kind, or a path that names none: say what lies there.
    const std::string clause = e.kind == vcfio::Error::Kind::notVcf ? OtherFileClause(e.file, "VCF or BCF") : "";
    // An empty clause falls through to the general report below, which gives the reader's own
    // reason.
    if (!clause.empty()) fail(LoadDataFileError, "", clause);
    // A record's values are the data's fault; anything else the file's.
    const LoadDataErrorKind kind = e.kind == vcfio::Error::Kind::interrupted ? LoadDataUnclassified
                                   : e.variant.empty()                       ? LoadDataFileError
                                                                             : LoadDataDataError;
    fail(kind, e.file, e.variant.empty() ? std::string(e.reason()) : e.variant + ": " + e.reason());
  } catch (const std::exception& e) {
    fail(LoadDataUnclassified, genotypePath, e.what());
  }
}

void LoadDataVCFProvider::init(SEXP options) {
  requireFile(options);
  threads = static_cast<int>(ReadThreadsOption(sourceName));
  try {
    request = ReadSamplesOption(options);
    field = readField(options);
  } catch (const sample_select::SampleSelectionError& e) {
    throwSelectionError(sourceName, genotypePath, e);
  } catch (const std::exception& e) {
    fail(LoadDataInputError, genotypePath, e.what());
  }
  // Choosing records is not built here yet: refused, so that a region never
  // silently loads the whole file.
  bool chooses = false;
  try {
    // A malformed option is reported with its own text; one that asks for every variant passes,
    // and only a real choice reaches the refusal below.
    chooses = !ReadVariantsOption(options).everyVariant();
  } catch (const variant_select::VariantSelectionError& e) {
    throwVariantSelectionError(sourceName, genotypePath, e);
  }
  if (chooses) {
    fail(LoadDataInputError, genotypePath,
         "region and variants are not read from VCF or BCF files yet: choose the records first (bcftools view -r "
         "or -i)");
  }
}

void LoadDataVCFProvider::addCheckpointColumns(std::vector<std::string>& names) {
  // Remembers where this provider's columns begin. loadRowImpl() writes at fixed offsets from
  // here, so the order of the names must match it: with 2 names already present, SNP is at 2 and
  // INFO at 8.
  checkpointIndex = static_cast<int>(names.size());
  for (const char* name : {"SNP", "CHR", "BP", "A1", "A2", "MAF", "INFO"}) names.push_back(name);
}

int LoadDataVCFProvider::getNumVariants() {
  if (!reader.isOpen()) return 0;
  int64_t records = 0;
  try {
    records = reader.recordCount();
  } catch (const std::exception&) {
    failCaught();
  }
  // The count is returned as an int, so a larger one must be refused before the cast.
  if (records > INT32_MAX) fail(LoadDataFileError, genotypePath, "the file holds more than 2147483647 records");
  return static_cast<int>(records);
}

void LoadDataVCFProvider::open() {
  // Any target type but numeric counts as ordinal and needs hard calls; a field set to DS or GP is
  // refused before the file is touched.
  const bool ordinal = targetTypes[0] != LoadDataNumericType;
  if (ordinal && field != vcfio::Field::automatic && field != vcfio::Field::gt) {
    fail(LoadDataInputError, genotypePath,
         std::string("an ordinal column takes hard calls from GT, so the field option cannot be \"") +
             vcfio::fieldName(field) + "\"");
  }
  // Keeps the total from earlier opens; the reader's own openings are added to it here and after
  // each seek, so a seek that reopens the file is counted too.
  openedBefore = openCount;
  try {
    reader.setInterruptCheck(interruptPending);
    reader.open(genotypePath, threads);
    const std::vector<std::string>& ids = reader.sampleIds();
    const uint32_t fileSamples = static_cast<uint32_t>(ids.size());
    if (request.everySample()) {
      requireRowsMatchSamples(sourceName, dataLabel, rowCount, genotypePath, fileSamples);
      reader.selectSamples({});
      rowIds = ids;
    } else {
      sample_select::CheckRowCount(request, rowCount, dataLabel);
      sample_select::SampleIdList list;
      list.ids = &ids;
      list.name = "the header's sample IDs";
      const std::vector<uint32_t> sampleOfRow = sample_select::ResolveSamples(request, fileSamples, list);
      // Inverts the selection, since the reader wants a row for each file sample: rows taking
      // samples 2 and 0 of 4 give {1, -1, 0, -1}, where -1 marks a sample without a row.
      std::vector<int32_t> rowOfSample(fileSamples, -1);
      for (size_t r = 0; r < sampleOfRow.size(); ++r) rowOfSample[sampleOfRow[r]] = static_cast<int32_t>(r);
      reader.selectSamples(rowOfSample);
      rowIds.clear();
      rowIds.reserve(sampleOfRow.size());
      for (const uint32_t s : sampleOfRow) rowIds.push_back(ids[s]);
    }
    reader.chooseField(field, ordinal);
  } catch (const sample_select::SampleSelectionError& e) {
    // Closed in every handler, since loadRowImpl() skips open() when the reader is open and would
    // otherwise read through a half-finished setup.
    reader.close();
    throwSelectionError(sourceName, genotypePath, e);
  } catch (const vcfio::Error&) {
    reader.close();
    failCaught();
  } catch (...) {
    reader.close();
    throw;
  }
  openCount = openedBefore + reader.openings();
}

void LoadDataVCFProvider::loadRowImpl(int row) {
  if (targetColumns.size() != 1) {
    throwProviderErrorf(LoadDataInputError, sourceName, "", KEPT_ONE_COLUMN, "vcf",
                        static_cast<int>(targetColumns.size()));
  }
  if (row < 0) throwProviderError(LoadDataInputError, sourceName, genotypePath, RowOutsideText(row, 0));
  if (!reader.isOpen()) open();
  const bool numeric = targetTypes[0] == LoadDataNumericType;
  vcfio::AlleleSums sums;
  bool found = false;
  try {
    reader.seek(row);
    openCount = openedBefore + reader.openings();
    // Exactly one of the two buffers is non-null, which tells the reader the element type; R's own
    // NA values are handed in as the missing markers for each.
    found = reader.read(numeric ? static_cast<double*>(valueBuffers[0]) : nullptr,
                        numeric ? nullptr : static_cast<int32_t*>(valueBuffers[0]), R_NaReal, R_NaInt, &sums);
  } catch (const std::exception&) {
    // The stream may stand anywhere now: the next load opens the file again.
    reader.close();
    failCaught();
  }
  // No record at this index means the row lies past the end; nextRecord() then supplies the count
  // for the message.
  if (!found) {
    throwProviderError(LoadDataInputError, sourceName, genotypePath, RowOutsideText(row, reader.nextRecord()));
  }
  nextRow = row + 1;
  publishValues();
  if (!checkpointWanted) return;
  int64_t position = 0;
  double info = NAN;
  try {
    // Describes the record just read, so it must follow read() and come before another seek.
    reader.describe(&snp, &chromosome, &position, &alt, &ref, &info);
  } catch (const std::exception&) {
    failCaught();
  }
  std::vector<std::string>& out = *checkpointStrings;
  const size_t at = static_cast<size_t>(checkpointIndex);
  // Formatted in place: each string keeps its room from row to row.
  char text[48];
  out[at] = snp;
  out[at + 1] = chromosome;
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(position));
  // A1 receives the alternate allele and A2 the reference, in the order the column names were
  // added.
  out[at + 2] = text;
  out[at + 3] = alt;
  out[at + 4] = ref;
  // The frequency is counted over copies, so 30 of 200 gives "0.15000000"; with no copies it is NA
  // rather than a division by zero.
  if (sums.copies > 0) {
    std::snprintf(text, sizeof text, "%.8f", sums.counted / sums.copies);
    out[at + 5] = text;
  } else {
    out[at + 5] = "NA";
  }
  if (std::isnan(info)) {
    out[at + 6] = "NA";
  } else {
    // The fewest digits that give the stored float back.
    for (int digits = 1; digits <= 9; ++digits) {
      // A stored 0.98 fails at one digit ("1") and stops at two ("0.98"). Nine digits are enough
      // for any finite float, so the loop always ends with a faithful text.
      std::snprintf(text, sizeof text, "%.*g", digits, info);
      if (std::strtof(text, nullptr) == static_cast<float>(info)) break;
    }
    out[at + 6] = text;
  }
}
