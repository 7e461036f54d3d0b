// Raw layout-2 probability data: the block checks, then the decoder the
// library chooses, compared call for call with the same decoder over the
// any-width bit reader and, for diploid two-allele data, with the general
// decoder.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "bgenio/bgen.hpp"
#include "checking_setter.h"
#include "harness.h"
#include "harness_state.h"

namespace tarvex_fuzz {

namespace {

using bgenio::v12::BitParser;
using bgenio::v12::GenotypeDataBlock;

// Runs one decoding into `setter`; returns whether it raised BGenError.
template <typename Decoder>
[[nodiscard]] bool Decode(uint32_t samples, CheckingSetter* setter, Decoder&& decode) {
  setter->BeginVariant(samples);
  try {
    decode(*setter);
  } catch (const bgenio::BGenError&) {
    setter->EndVariantByError();
    return true;
  }
  setter->EndVariant();
  return false;
}

std::string Describe(const CheckingSetter::Call& call) {
  return "call kind " + std::to_string(call.kind) + " (" + std::to_string(call.a) + ", " + std::to_string(call.b) +
         ", " + std::to_string(call.c) + ", " + std::to_string(call.d) + ", " + std::to_string(call.value) + ")";
}

// Two logs that must agree; `third_tolerance` allows the unphased diploid
// fast path's clamped third value to differ from 1 - a - b by rounding.
[[nodiscard]] int CompareLogs(const char* what, const std::vector<CheckingSetter::Call>& x,
                              const std::vector<CheckingSetter::Call>& y, bool third_tolerance) {
  const size_t n = x.size() < y.size() ? x.size() : y.size();
  for (size_t i = 0; i < n; ++i) {
    if (x[i] == y[i]) continue;
    if (third_tolerance && x[i].kind == 2 && y[i].kind == 2 && x[i].a == 2 && y[i].a == 2) {
      const double general = y[i].value > 0.0 ? y[i].value : 0.0;
      if (std::fabs(x[i].value - general) <= 1e-12) continue;
    }
    return Violation("%s: call %zu differs: %s against %s", what, i, Describe(x[i]).c_str(), Describe(y[i]).c_str());
  }
  if (x.size() != y.size()) return Violation("%s: %zu calls against %zu", what, x.size(), y.size());
  return 0;
}

}  // namespace

int FuzzBgenV12(const uint8_t* data, size_t size) {
  BeginRun();
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const uint8_t* begin = data + 1;
  const uint8_t* end = data + size;
  // Copied so that the address sanitizer sees the exact end of the data.
  const std::vector<uint8_t> payload(begin, end);
  const uint8_t* p = payload.data();
  const uint8_t* q = p + payload.size();

  bgenio::Context context;
  context.flags = 0x08;  // layout 2, uncompressed
  uint32_t samples = 0;
  if (payload.size() >= 4) samples = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
  context.number_of_samples = (options & 1) ? samples ^ 1 : samples;

  try {
    const GenotypeDataBlock block(context, p, q);
    MutableStats().opened = true;
    if (block.number_of_samples != samples || block.ploidy_bytes != p + 8 ||
        block.values_begin != p + 10 + uint64_t(samples) || block.values_end != q) {
      return Violation("the block's fields do not match its data");
    }
    CheckingSetter chosen(false, true);
    const bool chosen_threw =
        Decode(samples, &chosen, [&](CheckingSetter& s) { bgenio::v12::parse_probability_data(block, s); });
    if (chosen.failed()) return Violation("%s", chosen.failure().c_str());
    (chosen_threw ? MutableStats().reads_failed : MutableStats().reads_ok) += 1;

    const bool diploid_biallelic = block.number_of_alleles == 2 && block.min_ploidy == 2 && block.max_ploidy == 2;
    if (block.bits == 8 || block.bits == 16) {
      // The whole-byte readers must give exactly what the any-width reader gives.
      CheckingSetter general_reader(false, true);
      const bool threw = Decode(samples, &general_reader, [&](CheckingSetter& s) {
        BitParser reader(block.values_begin, block.values_end, block.bits);
        if (diploid_biallelic) {
          bgenio::v12::parse_probability_data_diploid_biallelic(block, reader, s);
        } else {
          bgenio::v12::parse_probability_data_general(block, reader, s);
        }
      });
      if (threw != chosen_threw)
        return Violation("the %u-bit reader and the any-width reader disagree on an error", block.bits);
      if (CompareLogs("whole-byte against any-width reader", chosen.log(), general_reader.log(), false)) return 1;
    }
    bool all_diploid = true;
    for (uint32_t i = 0; i < samples && all_diploid; ++i) {
      all_diploid = (block.ploidy_bytes[i] & bgenio::v12::e_PloidyMask) == 2;
    }
    if (diploid_biallelic && all_diploid) {
      // With every sample diploid the general decoder reports the same calls,
      // up to the fast path's clamping of the third unphased value.
      CheckingSetter general(false, true);
      const bool threw = Decode(samples, &general, [&](CheckingSetter& s) {
        BitParser reader(block.values_begin, block.values_end, block.bits);
        bgenio::v12::parse_probability_data_general(block, reader, s);
      });
      if (threw != chosen_threw) return Violation("the diploid fast path and the general decoder disagree on an error");
      if (CompareLogs("diploid fast path against general decoder", chosen.log(), general.log(), !block.phased))
        return 1;
    }
  } catch (const bgenio::BGenError&) {
    return 0;
  }
  return 0;
}

}  // namespace tarvex_fuzz
