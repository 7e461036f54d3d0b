/*
 * Passes the host two heap-allocated prototypes, PGEN first, each with the base record's size for
 * comparison.
 */
#include "frame/registration.h"

#include "bgen/LoadDataBGENProvider.h"
#include "pgen/LoadDataPGENProvider.h"

void setup2(AddLoadDataProviderFn addProvider) {
  const int baseSize = static_cast<int>(sizeof(LoadDataProviderBase));
  addProvider(LoadDataApiVersion, baseSize, new LoadDataPGENProvider());
  addProvider(LoadDataApiVersion, baseSize, new LoadDataBGENProvider());
}
