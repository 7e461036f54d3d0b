// Lookup tables from 2-bit hard-call codes (0, 1, 2 copies of the alternate
// allele; 3 missing) to the values the host receives.
#ifndef TARVEX_PGEN_DOSAGE_TABLES_H
#define TARVEX_PGEN_DOSAGE_TABLES_H

#include "pgen/dosage_values.h"

// Pair table of Dosage16ToDoublesMinus9 (see BuildDosagePairTable), values
// 0.0, 1.0, 2.0 and NA_real.
alignas(16) extern double kDosagePairTable[kDosagePairTableEntries];
// One genovec byte (four samples) to their levels 1, 2, 3 or NA_integer.
extern int kLevelByteTable[256][4];

#endif
