// The small valid BGEN file over which the .bgi harness replays the positions
// of a fuzzed index: layout 2, zlib-compressed, 4 samples, 3 variants.
#pragma once

#include <string>
#include <vector>

#include "writers/bgi/bgi_writer.hpp"

namespace tarvex_fuzz {

// Writes the file at `path` and returns the index rows that describe it, in
// file order. Throws std::runtime_error when the file cannot be written.
std::vector<bgiwrite::BgiRow> WriteFixedBgen(const std::string& path);

}  // namespace tarvex_fuzz
