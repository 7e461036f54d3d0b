// The "bgen" provider's dosage setter: bgenio's DosageSink (bgenio/
// dosage_sink.hpp), given R's NA_real as its missing value. A View decodes
// into it with the decoders compiled for it, so every path, the
// per-probability ones included, runs without a virtual call per value.
#ifndef TARVEX_BGEN_XFER_H
#define TARVEX_BGEN_XFER_H

#include "bgenio/dosage_sink.hpp"

using BgenXfer = bgenio::DosageSink;

#endif
