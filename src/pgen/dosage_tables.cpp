// The two value tables of hard-call codes, whose missing entries come from R
// when the library is loaded (R's missing values are only known then).
#include <Rcpp.h>

#include "pgen/dosage_tables.h"

#include "pgen/dosage_values.h"

namespace {

struct Tables {
  Tables() {
    const double values[4] = {0.0, 1.0, 2.0, R_NaReal};
    BuildDosagePairTable(values, kDosagePairTable);
    const int levels[4] = {1, 2, 3, R_NaInt};
    for (int byte = 0; byte < 256; ++byte) {
      for (int k = 0; k < 4; ++k) {
        const int code = (byte >> (2 * k)) & 3;
        kLevelByteTable[byte][k] = levels[code];
      }
    }
  }
};

}  // namespace

alignas(16) double kDosagePairTable[kDosagePairTableEntries];
int kLevelByteTable[256][4];

static const Tables tables;
