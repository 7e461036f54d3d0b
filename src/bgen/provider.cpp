#include <Rcpp.h>

#include "bgen/provider.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "bgen/xfer.h"
#include "bgenio/index_query.hpp"
#include "db/error.hpp"
#include "frame/file_kind.h"
#include "frame/interrupt.h"
#include "frame/kept_texts.h"
#include "frame/provider_error.h"
#include "frame/samples_option.h"

using sample_select::SampleRequest;
using sample_select::SampleSelectionError;

void LoadDataBGENProvider::init(SEXP options) {
  bool byrow = true;
  try {
    Rcpp::RObject held(options);
    if (!Rf_isS4(options)) throw Rcpp::not_s4();
    SEXP slotName = Rf_install("byrow");
    if (!R_has_slot(options, slotName)) throw Rcpp::no_such_slot("byrow");
    // Rcpp's conversion: length 1 required, coerced to logical, NA counts as true.
    byrow = Rcpp::as<bool>(R_do_slot(options, slotName));
  } catch (const std::exception& e) {
    // Rcpp's texts name no source of their own.
    throwProviderError(LoadDataInputError, sourceName, "", e.what());
  }
  if (!byrow) throwProviderError(LoadDataInputError, sourceName, "", KEPT_BYROW);
  requireFile(options);
  // An options object without the slot selects every sample, as NULL does.
  try {
    selection = ReadSamplesOption(options);
  } catch (const SampleSelectionError& e) {
    selection = SampleRequest();
    throwSelectionError(sourceName, genotypePath, e);
  }
}

void LoadDataBGENProvider::addCheckpointColumns(std::vector<std::string>& names) {
  checkpointIndex = static_cast<int>(names.size());
  for (const char* name : {"SNP", "RSID", "CHR", "BP", "A1", "A2", "MAF"}) names.push_back(name);
}

int LoadDataBGENProvider::getNumVariants() { return view ? static_cast<int>(view->number_of_variants()) : 0; }

namespace {

// Whose fault a library error is. Content that breaks the format is the
// file's when opening or finding a variant, and a damaged record's while
// decoding its genotypes: the caller says which (`malformed`).
LoadDataErrorKind KindOf(bgenio::ErrorKind kind, LoadDataErrorKind malformed) {
  switch (kind) {
    case bgenio::ErrorKind::cannot_open:
    case bgenio::ErrorKind::unsupported:
      return LoadDataFileError;
    case bgenio::ErrorKind::malformed:
      return malformed;
    case bgenio::ErrorKind::improper_call:
      return LoadDataInputError;
    default:
      return LoadDataUnclassified;  // an interrupt is nobody's fault
  }
}

}  // namespace

void LoadDataBGENProvider::failCaught(LoadDataErrorKind malformed, const std::string& file,
                                      const std::string& context) const {
  try {
    throw;
  } catch (const bgenio::BGenError& e) {
    // The library says which file the error is about and whether its text
    // names it; otherwise the file is the one the call was reading.
    const std::string& about = e.file.empty() ? file : e.file;
    throwProviderError(KindOf(e.kind, malformed), sourceName, e.reason_names_file ? std::string() : about,
                       context + e.reason);
  } catch (const db::Error& e) {
    // names the database and the statement
    throwProviderError(LoadDataFileError, sourceName, "", context + e.what());
  } catch (const LoadDataError& e) {
    throwProviderError(e.kind(), sourceName, file, context + e.what());
  } catch (const std::bad_alloc& e) {
    throwProviderError(LoadDataUnclassified, sourceName, file, context + e.what());
  } catch (const std::runtime_error& e) {
    // The dosage sink's refusals of a record's shape (a ploidy, an entry
    // count), of the kind a malformed record is where the call stands.
    throwProviderError(malformed, sourceName, file, context + e.what());
  } catch (const std::exception& e) {
    throwProviderError(LoadDataUnclassified, sourceName, file, context + e.what());
  }
}

void LoadDataBGENProvider::failOpening() const {
  const std::string clause = OtherFileClause(genotypePath, "BGEN");
  if (clause.empty()) failCaught(LoadDataFileError, genotypePath, "");
  std::string what;
  try {
    throw;
  } catch (const bgenio::BGenError& e) {
    what = e.reason;
  } catch (const std::exception& e) {
    what = e.what();
  }
  throwProviderError(LoadDataFileError, sourceName, "", clause + " (" + what + ")");
}

void LoadDataBGENProvider::open(int row) {
  if (genotypePath.empty())
    throwProviderError(LoadDataInputError, sourceName, "", "the path of the BGEN file is empty");
  const std::string indexPath = genotypePath + ".bgi";
  try {
    try {
      view = bgenio::View::create(genotypePath);
    } catch (const std::exception&) {
      failOpening();
    }
    // SQLite would block opening a FIFO, so the index must be a regular file
    // before it is handed over; refused in the index query's own words.
    struct stat info;
    if (::stat(indexPath.c_str(), &info) != 0) {
      throwProviderError(LoadDataFileError, sourceName, "",
                         "Could not open the index file \"" + indexPath + "\": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
      throwProviderError(LoadDataFileError, sourceName, "",
                         "Could not open the index file \"" + indexPath + "\": it is not a regular file");
    }
    bgenio::IndexQuery::UniquePtr query;
    try {
      query = bgenio::IndexQuery::create(indexPath, "Variant");
      query->set_interrupt_check(interruptPending);
      query->from_row(row);
      query->initialise();
    } catch (const std::exception&) {
      failCaught(LoadDataFileError, indexPath, "");
    }
    try {
      view->set_query(std::move(query));
    } catch (const std::exception&) {
      failCaught(LoadDataFileError, genotypePath, "the index " + indexPath + " may belong to another file: ");
    }
    nextRow = row;
    openedAt = row;
    viewAdrift = false;
    const uint32_t fileSamples = view->number_of_samples();
    if (selection.everySample()) {
      requireRowsMatchSamples(sourceName, dataLabel, rowCount, genotypePath, fileSamples);
    } else {
      mapSelection(fileSamples);
    }
    if (openCount == 0) nameRows();
  } catch (...) {
    view.reset();  // a failed opening never stays open
    throw;
  }
  ++openCount;
}

void LoadDataBGENProvider::mapSelection(uint32_t fileSamples) {
  sample_select::SampleIdList list;
  if (view->has_sample_identifiers()) {
    list.ids = &view->sample_identifiers();
    list.name = "the sample identifier block";
  } else {
    list.name = "the file has no sample identifier block";
  }
  std::vector<uint32_t> fileSampleOfRow;
  try {
    sample_select::CheckRowCount(selection, rowCount, dataLabel);
    fileSampleOfRow = sample_select::ResolveSamples(selection, fileSamples, list);
  } catch (const SampleSelectionError& e) {
    throwSelectionError(sourceName, genotypePath, e);
  }
  rowOfSample.assign(fileSamples, -1);
  sampleOfRow.assign(fileSampleOfRow.size(), 0);
  for (size_t r = 0; r < fileSampleOfRow.size(); ++r) {
    rowOfSample[fileSampleOfRow[r]] = static_cast<int32_t>(r);
    sampleOfRow[r] = static_cast<int32_t>(fileSampleOfRow[r]);
  }
  fileDosages.resize(fileSamples);
}

void LoadDataBGENProvider::nameRows() {
  rowIds.clear();
  if (!view->has_sample_identifiers()) return;
  const std::vector<std::string>& ids = view->sample_identifiers();
  if (selection.everySample()) {
    rowIds = ids;
    return;
  }
  rowIds.reserve(sampleOfRow.size());
  for (const int32_t s : sampleOfRow) rowIds.push_back(ids[static_cast<size_t>(s)]);
}

void LoadDataBGENProvider::loadRowImpl(int row) {
  if (targetColumns.size() != 1) {
    throwProviderErrorf(LoadDataInputError, sourceName, genotypePath, KEPT_ONE_COLUMN, "bgen",
                        static_cast<int>(targetColumns.size()));
  }
  if (targetTypes[0] != LoadDataNumericType) {
    throwProviderError(LoadDataInputError, sourceName, genotypePath,
                       "an ordinal column cannot be filled from a BGEN file, which stores dosages: use type "
                       "\"numeric\" (" KEPT_NUMERIC_DOSAGE ")");
  }
  if (row < 0) throwProviderError(LoadDataInputError, sourceName, genotypePath, RowOutsideText(row, 0));
  if (row != nextRow || viewAdrift) view.reset();
  if (!view) open(row);

  uint32_t position = 0;
  double* output = static_cast<double*>(valueBuffers[0]);
  const bool routed = !selection.everySample();
  BgenXfer xfer(output, rowCount, R_NaReal, routed ? rowOfSample.data() : nullptr,
                routed ? static_cast<int>(rowOfSample.size()) : 0, routed ? fileDosages.data() : nullptr,
                routed ? sampleOfRow.data() : nullptr);
  viewAdrift = true;  // until the variant has been read whole
  bool found = false;
  try {
    found = view->read_variant(&snpId, &rsId, &chromosome, &position, &alleles);
  } catch (const bgenio::BGenError& e) {
    // An error that names its file says on its own what is wrong there (the
    // file cut while open, an index row that names another variant).
    if (e.reason_names_file) failCaught(LoadDataFileError, genotypePath, string_snprintf("row %d: ", row));
    failCaught(LoadDataFileError, genotypePath,
               string_snprintf("row %d: no variant can be read where the index places it, so the "
                               "index may belong to another file, or the file is damaged: ",
                               row));
  } catch (const std::exception&) {
    failCaught(LoadDataFileError, genotypePath,
               string_snprintf("row %d: no variant can be read where the index places it, so the "
                               "index may belong to another file, or the file is damaged: ",
                               row));
  }
  if (!found) {
    viewAdrift = false;  // nothing was read: the view still stands at the end
    // The index rows from the opening row on, or, when the view was opened
    // past the end, the header's count.
    const uint64_t selected = view->number_of_variants();
    const long long variants = selected > 0 ? static_cast<long long>(openedAt) + static_cast<long long>(selected)
                                            : static_cast<long long>(view->context().number_of_variants);
    throwProviderErrorf(LoadDataInputError, sourceName, genotypePath, "%s (" KEPT_NO_MORE_VARIANTS ")",
                        RowOutsideText(row, variants).c_str(), genotypePath.c_str());
  }
  // Worded only on failure, so that a load allocates nothing.
  auto variant = [&]() { return string_snprintf("variant %s at position %u: ", snpId.c_str(), position); };
  // Only variants of two alleles load: a dosage counts one allele against one other.
  if (alleles.size() != 2) {
    throwProviderError(
        LoadDataDataError, sourceName, genotypePath,
        variant() + string_snprintf("%zu alleles, but only variants of two alleles load", alleles.size()));
  }
  try {
    view->decode_genotype_data_block(xfer);
  } catch (const std::exception&) {
    failCaught(LoadDataDataError, genotypePath, variant());
  }
  viewAdrift = false;
  ++nextRow;
  publishValues();
  if (checkpointWanted) {
    std::vector<std::string>& out = *checkpointStrings;
    const size_t at = static_cast<size_t>(checkpointIndex);
    out[at] = snpId;
    out[at + 1] = rsId;
    out[at + 2] = chromosome;
    out[at + 3] = string_snprintf("%u", position);
    out[at + 4] = alleles[1];
    out[at + 5] = alleles[0];
    double dosageSum = 0;
    int dosageCount = 0;
    xfer.sum_dosages(&dosageSum, &dosageCount);
    out[at + 6] = string_snprintf("%.8f", dosageSum / (2.0 * dosageCount));
  }
}
