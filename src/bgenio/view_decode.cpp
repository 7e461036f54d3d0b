// The View's decoding for the setter interface: a caller's setter reaches the
// library's decoders through DosageSetter, one virtual call per probability.
#include "bgenio/view_decode.hpp"

namespace bgenio {

void View::decode_into(DosageSetter& setter) { decode_with(setter); }

}  // namespace bgenio
