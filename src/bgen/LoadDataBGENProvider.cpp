/*
 * Loads one variant per call into the host's numeric column. A load reuses the open view when it
 * stands at the requested row and otherwise opens the file and its index there; the decoder then
 * writes dosages through a BgenXfer, whose sum feeds the last checkpoint value. nextRow and
 * viewAdrift carry the view's position between loads.
 */
#include <Rcpp.h>

#include "bgen/LoadDataBGENProvider.h"

#include "bgen/BgenXfer.h"
#include "bgenio/index_query.hpp"
#include "frame/format.h"
#include "frame/interrupt.h"

void LoadDataBGENProvider::init(SEXP options) {
  Rcpp::RObject held(options);
  if (!Rf_isS4(options)) throw Rcpp::not_s4();
  SEXP slotName = Rf_install("byrow");
  if (!R_has_slot(options, slotName)) throw Rcpp::no_such_slot("byrow");
  // Rcpp's conversion: length 1 required, coerced to logical, NA counts as true.
  const bool byrow = Rcpp::as<bool>(R_do_slot(options, slotName));
  if (!byrow) qzThrow("byrow=FALSE is not implemented for bgen format");
  requireFile(options);
}

void LoadDataBGENProvider::addCheckpointColumns(std::vector<std::string>& names) {
  // Taken before the names are appended: with 4 names already present, SNP lands at 4 and MAF at
  // 10.
  checkpointIndex = static_cast<int>(names.size());
  for (const char* name : {"SNP", "RSID", "CHR", "BP", "A1", "A2", "MAF"}) names.push_back(name);
}

int LoadDataBGENProvider::getNumVariants() {
  return view ? static_cast<int>(view->number_of_variants()) : 0;
}

void LoadDataBGENProvider::open(int row) {
  const std::string indexPath = genotypePath + ".bgi";
  try {
    view = bgenio::View::create(genotypePath);
    bgenio::IndexQuery::UniquePtr query = bgenio::IndexQuery::create(indexPath, "Variant");
    query->from_row(row);
    query->set_interrupt_check(interruptPending);
    query->initialise();
    view->set_query(std::move(query));
    nextRow = row;
    viewAdrift = false;
    // Checked inside the try, so a mismatch also closes the view and the next load opens afresh.
    if (static_cast<uint64_t>(rowCount) != view->number_of_samples()) {
      qzThrow("%s: %s has %d rows but %s has %d samples", sourceName, dataLabel, rowCount,
              genotypePath.c_str(), static_cast<int>(view->number_of_samples()));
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
  // After row 5 loads, nextRow is 6: row 6 reads on, while row 5 again or row 9 drops the view and
  // reopens.
  if (row != nextRow || viewAdrift) view.reset();
  if (!view) open(row);

  uint32_t position = 0;
  BgenXfer xfer(static_cast<double*>(valueBuffers[0]), rowCount, R_NaReal);
  viewAdrift = true;  // until the variant has been read whole
  if (!view->read_variant(&snpId, &rsId, &chromosome, &position, &alleles)) {
    viewAdrift = false;  // nothing was read: the view still stands at the end
    qzThrow("%s: %s has no more varients", sourceName, genotypePath.c_str());
  }
  view->decode_genotype_data_block(xfer);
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
    out[at + 4] = alleles.size() > 1 ? alleles[1] : std::string();
    // A2 is the file's first allele, the one the dosages count; A1 above is the second.
    out[at + 5] = alleles.empty() ? std::string() : alleles[0];
    double dosageSum = 0;
    int dosageCount = 0;
    xfer.sumDosages(&dosageSum, &dosageCount);
    // Frequency of the first allele, at two copies per non-missing sample, not folded to the rarer
    // one: sum 3 over 3 samples gives 0.50000000, and values above 0.5 can occur. With no
    // non-missing sample, 0/0 yields NaN.
    out[at + 6] = string_snprintf("%.8f", dosageSum / (2.0 * dosageCount));
  }
}
