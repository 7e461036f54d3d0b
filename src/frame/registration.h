// Registration of the module's two provider prototypes with the host.
#ifndef TARVEX_FRAME_REGISTRATION_H
#define TARVEX_FRAME_REGISTRATION_H

#include <Corvane/DataProviders.h>

// Hands the host one empty "pgen" prototype, then one empty "bgen" prototype,
// each with LoadDataApiVersion and the size of the shared base record. The
// host owns them from then on.
void setup2(AddLoadDataProviderFn addProvider);

#endif
