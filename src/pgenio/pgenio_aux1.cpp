// Reading the multiallelic patch tracks (vrtype 0x08) for one allele. These
// need the file's allele counts, which no reader of this system loads; until
// the patch decoding is written, both entry points report NotYetSupported.
#include "pgenio/pgenio.h"

namespace pgenio {

PglErr Get1Multiallelic(const uint64_t*, const uint32_t*, uint32_t, uint32_t, uint32_t, PgenReaderStruct*,
                        const unsigned char**, const unsigned char**, uint64_t*, const uint64_t**, uint64_t*) {
  return PglErr::NotYetSupported;
}

PglErr GetAux1bHets(const unsigned char*, const uint64_t*, uint32_t, uint32_t, uint32_t, uint32_t,
                    const unsigned char**, uint32_t*, uint64_t*, uint32_t*) {
  return PglErr::NotYetSupported;
}

}  // namespace pgenio
