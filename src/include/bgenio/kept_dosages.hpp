// A variant's genotype data kept as stored, to be decoded later and in parts:
// what a DosageSink that keeps blocks (bgenio/dosage_sink.hpp) leaves in
// place of dosages, so that a reader thread need not write them all out only
// for another thread to copy them.
#ifndef BGENIO_KEPT_DOSAGES_HPP
#define BGENIO_KEPT_DOSAGES_HPP

#include <cstdint>

namespace bgenio {

// The 2 * samples stored values, of `bits` bits (8 or 16), of unphased
// diploid two-allele samples whose data is all present, every sample's pair
// already checked against the maximum. Points into the buffer that holds
// them (the sink's store) and lives no longer than its contents.
struct KeptDosages {
    const uint8_t* values = nullptr;
    uint32_t samples = 0;
    int bits = 0;
};

// Writes the dosages of samples from .. to-1 (to at most kept.samples) to
// out[from] .. out[to-1], bit for bit as the decoders write the whole block.
// Reads nothing but the block and writes nothing but those doubles, so
// several threads may decode different ranges of one block at once. With
// `stream`, the whole 64-byte lines among them are written with
// non-temporal stores where the processor has them, fenced before it
// returns: for output that this core will not read soon, which such stores
// write without first reading each line.
void decode_kept_dosages(const KeptDosages& kept, uint32_t from, uint32_t to, double* out, bool stream = false);

}  // namespace bgenio

#endif
