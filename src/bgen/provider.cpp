#include <Rcpp.h>

#include "bgen/provider.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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
    throwProviderError(sourceName, "", e.what());
  }
  if (!byrow) throwProviderError(sourceName, "", KEPT_BYROW);
  requireFile(options);
  // An options object without the slot selects every sample, as NULL does.
  try {
    selection = ReadSamplesOption(options);
  } catch (const SampleSelectionError& e) {
    selection = SampleRequest();
    throwProviderError(sourceName, genotypePath, e.what());
  }
}

void LoadDataBGENProvider::addCheckpointColumns(std::vector<std::string>& names) {
  checkpointIndex = static_cast<int>(names.size());
  for (const char* name : {"SNP", "RSID", "CHR", "BP", "A1", "A2", "MAF"}) names.push_back(name);
}

int LoadDataBGENProvider::getNumVariants() { return view ? static_cast<int>(view->number_of_variants()) : 0; }

void LoadDataBGENProvider::failCaught(const std::string& file, const std::string& context) const {
  try {
    throw;
  } catch (const bgenio::BGenError& e) {
    // The library says which file the error is about and whether its text
    // names it; otherwise the file is the one the call was reading.
    const std::string& about = e.file.empty() ? file : e.file;
    throwProviderError(sourceName, e.reason_names_file ? std::string() : about, context + e.reason);
  } catch (const db::Error& e) {
    throwProviderError(sourceName, "", context + e.what());  // names the database and the statement
  } catch (const std::exception& e) {
    throwProviderError(sourceName, file, context + e.what());
  }
}

void LoadDataBGENProvider::failOpening() const {
  const std::string clause = OtherFileClause(genotypePath, "BGEN");
  if (clause.empty()) failCaught(genotypePath, "");
  std::string what;
  try {
    throw;
  } catch (const bgenio::BGenError& e) {
    what = e.reason;
  } catch (const std::exception& e) {
    what = e.what();
  }
  throwProviderError(sourceName, "", clause + " (" + what + ")");
}

void LoadDataBGENProvider::open(int row) {
  if (genotypePath.empty()) throwProviderError(sourceName, "", "the path of the BGEN file is empty");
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
      throwProviderError(sourceName, "",
                         "Could not open the index file \"" + indexPath + "\": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
      throwProviderError(sourceName, "",
                         "Could not open the index file \"" + indexPath + "\": it is not a regular file");
    }
    bgenio::IndexQuery::UniquePtr query;
    try {
      query = bgenio::IndexQuery::create(indexPath, "Variant");
      query->set_interrupt_check(interruptPending);
      query->from_row(row);
      query->initialise();
    } catch (const std::exception&) {
      failCaught(indexPath, "");
    }
    try {
      view->set_query(std::move(query));
    } catch (const std::exception&) {
      failCaught(genotypePath, "the index " + indexPath + " may belong to another file: ");
    }
    nextRow = row;
    openedAt = row;
    viewAdrift = false;
    const uint32_t fileSamples = view->number_of_samples();
    if (selection.everySample()) {
      if (static_cast<uint64_t>(rowCount) != fileSamples) {
        const char* label = dataLabel && *dataLabel ? dataLabel : "model data";
        throwProviderErrorf(sourceName, "",
                            "rowCount is %d, but %s has %u samples: pass %u, or choose samples with samples= "
                            "(" KEPT_ROWS_BUT_SAMPLES ")",
                            rowCount, genotypePath.c_str(), fileSamples, fileSamples, label, rowCount,
                            genotypePath.c_str(), static_cast<int>(fileSamples));
      }
    } else {
      mapSelection(fileSamples);
    }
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
    throwProviderError(sourceName, genotypePath, e.what());
  }
  rowOfSample.assign(fileSamples, -1);
  sampleOfRow.assign(fileSampleOfRow.size(), 0);
  for (size_t r = 0; r < fileSampleOfRow.size(); ++r) {
    rowOfSample[fileSampleOfRow[r]] = static_cast<int32_t>(r);
    sampleOfRow[r] = static_cast<int32_t>(fileSampleOfRow[r]);
  }
  fileDosages.resize(fileSamples);
}

void LoadDataBGENProvider::loadRowImpl(int row) {
  if (targetColumns.size() != 1) {
    throwProviderErrorf(sourceName, genotypePath, KEPT_ONE_COLUMN, "bgen", static_cast<int>(targetColumns.size()));
  }
  if (targetTypes[0] != LoadDataNumericType) {
    throwProviderError(sourceName, genotypePath,
                       "an ordinal column cannot be filled from a BGEN file, which stores dosages: use type "
                       "\"numeric\" (" KEPT_NUMERIC_DOSAGE ")");
  }
  if (row < 0) throwProviderError(sourceName, genotypePath, RowOutsideText(row, 0));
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
  } catch (const std::exception&) {
    failCaught(genotypePath, string_snprintf("row %d: no variant can be read where the index places it, so the "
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
    throwProviderErrorf(sourceName, genotypePath, "%s (" KEPT_NO_MORE_VARIANTS ")",
                        RowOutsideText(row, variants).c_str(), genotypePath.c_str());
  }
  // Worded only on failure, so that a load allocates nothing.
  auto variant = [&]() { return string_snprintf("variant %s at position %u: ", snpId.c_str(), position); };
  // Only variants of two alleles load: a dosage counts one allele against one other.
  if (alleles.size() != 2) {
    throwProviderError(sourceName, genotypePath,
                       variant() + string_snprintf("%zu alleles, but only variants of two alleles load", alleles.size()));
  }
  try {
    view->decode_genotype_data_block(xfer);
  } catch (const std::exception&) {
    failCaught(genotypePath, variant());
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
