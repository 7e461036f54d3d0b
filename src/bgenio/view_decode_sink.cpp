// The View's decoding for the dosage sink: the decoders compiled for the
// sink itself, so that its per-probability calls inline into their loops.
#include "bgenio/dosage_sink.hpp"
#include "bgenio/view_decode.hpp"

namespace bgenio {

void View::decode_into(DosageSink& sink) { decode_with(sink); }

}  // namespace bgenio
