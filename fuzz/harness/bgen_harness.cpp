// BGEN inputs: opened through the View and read sequentially without an
// index, each variant decoded, skipped or unpacked as the input's hash
// chooses, with every probability checked by the setter.
#include <string>
#include <vector>

#include "bgen_guard.h"
#include "bgenio/bgen.hpp"
#include "bgenio/view.hpp"
#include "checking_setter.h"
#include "harness.h"
#include "harness_state.h"

namespace tarvex_fuzz {

int FuzzBgen(const uint8_t* data, size_t size) {
  BeginRun();
  const std::string& path = TempInputPath("bgen");
  if (!WriteTempInput(path, data, size)) return 0;
  SplitMix rng(HashBytes(data, size));
  FuzzStats& stats = MutableStats();
  bgenio::View::UniquePtr view;
  const int opening = GuardBgenStep(
      "opening a BGEN file", size,
      [&] {
        view = bgenio::View::create(path);
        return 0;
      },
      [] {});
  if (opening || !view) return opening;
  stats.opened = true;
  const bool layout1 = bgenio::layout_of(view->context().flags) == bgenio::e_Layout1;
  const uint32_t samples = view->number_of_samples();
  CheckingSetter setter(layout1, false);
  std::string snpid, rsid, chromosome;
  uint32_t position = 0;
  std::vector<std::string> alleles;
  uint64_t variants = 0;
  bool decoding = false;
  const int reading = GuardBgenStep(
      "reading a BGEN file", size,
      [&] {
        while (view->read_variant(&snpid, &rsid, &chromosome, &position, &alleles)) {
          // Each record takes at least a dozen bytes, so the loop cannot outrun the file.
          if (++variants > size) return Violation("more variants read than the file has bytes");
          // The first block is always decoded; later ones are now and then
          // skipped or unpacked instead.
          const uint64_t action = variants == 1 ? 7 : rng.Below(8);
          if (action == 0) {
            view->ignore_genotype_data_block();
          } else if (action == 1 && !layout1) {
            const bgenio::v12::GenotypeDataBlock block = view->read_and_unpack_v12_genotype_data_block();
            setter.BeginVariant(samples);
            decoding = true;
            bgenio::v12::parse_probability_data(block, setter);
            decoding = false;
            setter.EndVariant();
          } else {
            setter.BeginVariant(samples);
            decoding = true;
            view->decode_genotype_data_block(setter);
            decoding = false;
            setter.EndVariant();
          }
          if (setter.failed()) {
            return Violation("variant %llu: %s", static_cast<unsigned long long>(variants - 1),
                             setter.failure().c_str());
          }
          ++stats.reads_ok;
        }
        return 0;
      },
      [&] {
        ++stats.reads_failed;
        if (decoding) setter.EndVariantByError();
      });
  if (reading) return reading;
  if (setter.failed())
    return Violation("variant %llu: %s", static_cast<unsigned long long>(variants), setter.failure().c_str());
  return 0;
}

}  // namespace tarvex_fuzz
