// VCF and BCF inputs: opened by the "vcf" provider's reader with the field,
// column kind and sample selection that the option byte chooses, every
// record read and described, the record count taken by a pass, and rows
// reached again by jumps that reopen and skip. Every loaded value must be
// NA or a count of allele copies within the sample's ploidy.
#include <cmath>
#include <string>
#include <vector>

#include "harness.h"
#include "harness_state.h"
#include "vcfio/vcf_error.h"
#include "vcfio/vcf_reader.h"

namespace tarvex_fuzz {

namespace {

// More records than a small input could need to show its faults.
const int64_t kRecordLimit = 2000;
// htslib keeps at most this many copies in one call.
const double kMostCopies = 255;
const int32_t kNaLevel = -1;

// Checks one record's values; 0 when every one is in range.
int CheckValues(const std::vector<double>& dosages, const std::vector<int32_t>& levels, bool ordinal,
                const vcfio::AlleleSums& sums, int64_t row) {
  for (size_t i = 0; i < dosages.size() && !ordinal; ++i) {
    const double v = dosages[i];
    if (!std::isnan(v) && !(v >= 0 && v <= kMostCopies)) {
      return Violation("record %lld, row %zu: dosage %g outside [0, %g]", (long long)row, i, v, kMostCopies);
    }
  }
  for (size_t i = 0; i < levels.size() && ordinal; ++i) {
    const int32_t level = levels[i];
    if (level != kNaLevel && (level < 1 || level > 3)) {
      return Violation("record %lld, row %zu: level %d", (long long)row, i, level);
    }
  }
  if (!(sums.counted >= 0 && sums.counted <= sums.copies + 1e-9 * sums.copies)) {
    return Violation("record %lld: %g copies counted of %g", (long long)row, sums.counted, sums.copies);
  }
  return 0;
}

}  // namespace

int FuzzVcf(const uint8_t* data, size_t size) {
  BeginRun();
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const std::string& path = TempInputPath("vcf");
  if (!WriteTempInput(path, data + 1, size - 1)) return 0;
  FuzzStats& stats = MutableStats();
  const bool ordinal = options & 1;
  const vcfio::Field fields[] = {vcfio::Field::automatic, vcfio::Field::ds, vcfio::Field::gp, vcfio::Field::gt};
  const vcfio::Field field = ordinal ? vcfio::Field::automatic : fields[(options >> 1) & 3];
  const bool selecting = options & 8;
  SplitMix rng(HashBytes(data, size));

  vcfio::Reader reader;
  int rows = 0;
  try {
    reader.open(path, 1);
    const size_t samples = reader.sampleIds().size();
    std::vector<int32_t> rowOf;
    if (selecting) {
      // Every other sample, the kept ones in reverse order.
      rowOf.assign(samples, -1);
      const int kept = static_cast<int>((samples + 1) / 2);
      for (size_t i = 0; i < samples; i += 2) rowOf[i] = kept - 1 - static_cast<int>(i / 2);
      rows = kept;
    } else {
      rows = static_cast<int>(samples);
    }
    reader.selectSamples(rowOf);
    reader.chooseField(field, ordinal);
  } catch (const vcfio::Error&) {
    return 0;
  }
  stats.opened = true;
  std::vector<double> dosages(static_cast<size_t>(rows));
  std::vector<int32_t> levels(static_cast<size_t>(rows));
  std::string snp, chr, alt, ref;
  int64_t bp = 0;
  double info = 0;
  // Reads from `row` on until the end, the limit or a refusal; the rows
  // that loaded.
  auto readFrom = [&](int64_t row, int64_t* loaded) -> int {
    *loaded = 0;
    try {
      reader.seek(row);
      for (int64_t r = row; r < kRecordLimit; ++r) {
        vcfio::AlleleSums sums;
        if (!reader.read(ordinal ? nullptr : dosages.data(), ordinal ? levels.data() : nullptr, NAN, kNaLevel, &sums)) {
          break;
        }
        if (CheckValues(dosages, levels, ordinal, sums, r)) return 1;
        reader.describe(&snp, &chr, &bp, &alt, &ref, &info);
        if (snp.empty()) return Violation("record %lld: an empty SNP name", (long long)r);
        ++stats.reads_ok;
        ++*loaded;
      }
    } catch (const vcfio::Error&) {
      ++stats.reads_failed;
      reader.close();
    }
    return 0;
  };
  int64_t loaded = 0;
  if (readFrom(0, &loaded)) return 1;
  // Jumps: each reopens the file (there is no index) and skips to the row.
  for (int jump = 0; jump < 2 && loaded > 0; ++jump) {
    if (!reader.isOpen()) {
      try {
        reader.open(path, 1);
        reader.chooseField(field, ordinal);
      } catch (const vcfio::Error&) {
        return Violation("the file opened once but not again");
      }
      rows = static_cast<int>(reader.sampleIds().size());
      dosages.resize(static_cast<size_t>(rows));
      levels.resize(static_cast<size_t>(rows));
    }
    int64_t again = 0;
    if (readFrom(static_cast<int64_t>(rng.Below(static_cast<uint64_t>(loaded))), &again)) return 1;
  }
  if (reader.isOpen()) {
    try {
      const int64_t count = reader.recordCount();
      if (count < loaded)
        return Violation("%lld records counted, but %lld loaded", (long long)count, (long long)loaded);
    } catch (const vcfio::Error&) {
    }
  }
  return 0;
}

}  // namespace tarvex_fuzz
