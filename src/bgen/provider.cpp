#include <Rcpp.h>

#include "bgen/provider.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "bgen/xfer.h"
#include "bgenio/index_query.hpp"
#include "frame/format.h"
#include "frame/interrupt.h"

void LoadDataBGENProvider::init(SEXP options) {
  try {
    readOptions(options);
  } catch (const std::exception& e) {
    // Rcpp's texts and the byrow refusal carry no source name of their own.
    const std::string what = e.what();
    const std::string prefix = std::string(sourceName ? sourceName : "") + ": ";
    if (what.compare(0, prefix.size(), prefix) == 0) throw;
    throw std::runtime_error(prefix + what);
  }
}

void LoadDataBGENProvider::readOptions(SEXP options) {
  Rcpp::RObject held(options);
  if (!Rf_isS4(options)) throw Rcpp::not_s4();
  SEXP slotName = Rf_install("byrow");
  if (!R_has_slot(options, slotName)) throw Rcpp::no_such_slot("byrow");
  // Rcpp's conversion: length 1 required, coerced to logical, NA counts as true.
  const bool byrow = Rcpp::as<bool>(R_do_slot(options, slotName));
  if (!byrow) qzThrow("byrow=FALSE is not implemented for bgen format");
  requireFile(options);
  // An options object without the slot selects every sample, as NULL does.
  SEXP samplesName = Rf_install("samples");
  if (R_has_slot(options, samplesName)) {
    try {
      selection.read(R_do_slot(options, samplesName));
    } catch (const std::exception& e) {
      fail(genotypePath, e.what());
    }
  }
}

void LoadDataBGENProvider::addCheckpointColumns(std::vector<std::string>& names) {
  checkpointIndex = static_cast<int>(names.size());
  for (const char* name : {"SNP", "RSID", "CHR", "BP", "A1", "A2", "MAF"}) names.push_back(name);
}

int LoadDataBGENProvider::getNumVariants() { return view ? static_cast<int>(view->number_of_variants()) : 0; }

void LoadDataBGENProvider::fail(const std::string& file, const std::string& what) const {
  if (!file.empty() && what.find(file) != std::string::npos) qzThrow("%s: %s", sourceName, what.c_str());
  qzThrow("%s: %s: %s", sourceName, file.c_str(), what.c_str());
}

void LoadDataBGENProvider::failCaught(const std::string& file, const std::string& context) const {
  try {
    throw;
  } catch (const bgenio::BGenError& e) {
    fail(file, context + e.reason);
  } catch (const std::exception& e) {
    fail(file, context + e.what());
  }
}

void LoadDataBGENProvider::open(int row) {
  if (genotypePath.empty()) qzThrow("%s: the path of the BGEN file is empty", sourceName);
  const std::string indexPath = genotypePath + ".bgi";
  try {
    try {
      view = bgenio::View::create(genotypePath);
    } catch (const std::exception&) {
      failCaught(genotypePath, "");
    }
    // SQLite would block opening a FIFO, so the index must be a regular file
    // before it is handed over; refused in the index query's own words.
    struct stat info;
    if (::stat(indexPath.c_str(), &info) != 0) {
      fail(indexPath, "Could not open the index file \"" + indexPath + "\": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
      fail(indexPath, "Could not open the index file \"" + indexPath + "\": it is not a regular file");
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
      failCaught(genotypePath, "");
    }
    nextRow = row;
    viewAdrift = false;
    const uint32_t fileSamples = view->number_of_samples();
    if (selection.everySample()) {
      if (static_cast<uint64_t>(rowCount) != fileSamples) {
        qzThrow("%s: %s has %d rows but %s has %d samples", sourceName, dataLabel, rowCount, genotypePath.c_str(),
                static_cast<int>(fileSamples));
      }
    } else {
      if (rowCount != selection.size()) {
        qzThrow("%s: %s has %d rows but the samples option selects %d samples of %s", sourceName, dataLabel, rowCount,
                selection.size(), genotypePath.c_str());
      }
      try {
        selection.mapRows(fileSamples, view->has_sample_identifiers() ? &view->sample_identifiers() : nullptr,
                          &rowOfSample);
      } catch (const std::exception& e) {
        fail(genotypePath, e.what());
      }
      fileDosages.resize(fileSamples);
      sampleOfRow.assign(static_cast<size_t>(rowCount), 0);
      for (uint32_t i = 0; i < fileSamples; ++i) {
        if (rowOfSample[i] >= 0) sampleOfRow[static_cast<size_t>(rowOfSample[i])] = static_cast<int32_t>(i);
      }
    }
  } catch (...) {
    view.reset();  // a failed opening never stays open
    throw;
  }
  ++openCount;
}

void LoadDataBGENProvider::loadRowImpl(int row) {
  if (targetColumns.size() != 1) {
    qzThrow("%s: bgen only has 1 column, not %d", sourceName, static_cast<int>(targetColumns.size()));
  }
  if (targetTypes[0] != LoadDataNumericType) qzThrow("%s: bgen contains a numeric dosage", sourceName);
  if (row < 0) qzThrow("%s: %s: row %d does not exist; rows count from 0", sourceName, genotypePath.c_str(), row);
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
    failCaught(genotypePath, string_snprintf("row %d: ", row));
  }
  if (!found) {
    viewAdrift = false;  // nothing was read: the view still stands at the end
    qzThrow("%s: %s has no more varients", sourceName, genotypePath.c_str());
  }
  // Worded only on failure, so that a load allocates nothing.
  auto variant = [&]() { return string_snprintf("variant %s at position %u: ", snpId.c_str(), position); };
  // Only variants of two alleles load: a dosage counts one allele against one other.
  if (alleles.size() != 2) {
    fail(genotypePath,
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
    xfer.sumDosages(&dosageSum, &dosageCount);
    out[at + 6] = string_snprintf("%.8f", dosageSum / (2.0 * dosageCount));
  }
}
