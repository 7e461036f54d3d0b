#include <Rcpp.h>

#include "bgen/LoadDataBGENProvider.h"

#include "frame/format.h"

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
  checkpointIndex = static_cast<int>(names.size());
  for (const char* name : {"SNP", "RSID", "CHR", "BP", "A1", "A2", "MAF"}) names.push_back(name);
}

int LoadDataBGENProvider::getNumVariants() { return 0; }

void LoadDataBGENProvider::loadRowImpl(int row) {
  (void)row;
  if (targetColumns.size() != 1) {
    qzThrow("%s: bgen only has 1 column, not %d", sourceName, static_cast<int>(targetColumns.size()));
  }
  if (targetTypes[0] != LoadDataNumericType) qzThrow("%s: bgen contains a numeric dosage", sourceName);
  qzThrow("%s: reading bgen files is not built yet", sourceName);
}
