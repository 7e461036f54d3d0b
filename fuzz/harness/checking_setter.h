// A BGEN setter that checks the setter protocol and the range of every
// probability, computes each sample's expected dosage (2 p0 + p1, or p0 + p2
// for phased diploid data; missing when all of its probabilities are zero or
// the sample is missing) and checks that it lies in [0, 2] where the provider
// would load it (diploid, two alleles), and can log every call for comparing two decodings
// of the same data.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarvex_fuzz {

class CheckingSetter {
 public:
  // One setter call, as logged.
  struct Call {
    uint32_t kind;  // 0 min/max ploidy, 1 entry count, 2 probability, 3 missing entry
    uint32_t a, b, c, d;
    double value;
    bool operator==(const Call& o) const {
      return kind == o.kind && a == o.a && b == o.b && c == o.c && d == o.d &&
             std::memcmp(&value, &o.value, sizeof value) == 0;
    }
  };

  // layout1: every probability is stored, so all lie in [0, 1]. In layout 2
  // the last entry of a sample (or of a haplotype) is 1 minus the stored ones
  // and may be negative, but never above 1.
  //
  // The decoders refuse a sample whose stored values sum past the maximum
  // (layout 1: past 32768 + 2, the writers' rounding slack; layout 2: past
  // 2^B - 1 per sample or haplotype), so 2 p0 + p1, which the dosage setter
  // computes before clamping, exceeds 2 by that slack and the last bit of a
  // quotient at most.
  CheckingSetter(bool layout1, bool keep_log)
      : layout1_(layout1), keep_log_(keep_log), max_dosage_(layout1 ? 2.0 * 32770.0 / 32768.0 : 2.0 + 1e-9) {}

  // Starts a variant of `samples` samples.
  void BeginVariant(uint32_t samples) {
    samples_expected_ = samples;
    samples_seen_ = 0;
    ploidy_calls_ = 0;
    loadable_ = false;
    phased_ = false;
    entry_count_ = 0;
    next_entry_ = 0;
    log_.clear();
    dosages_.clear();
  }

  void set_min_max_ploidy(uint32_t min_ploidy, uint32_t max_ploidy, uint32_t min_entries, uint32_t max_entries) {
    Log(0, min_ploidy, max_ploidy, min_entries, max_entries, 0.0);
    if (ploidy_calls_++ || samples_seen_) Fail("set_min_max_ploidy called twice or after a sample");
    // Only diploid two-allele data has a dosage the provider loads: three
    // entries unphased, four (two per haplotype) phased.
    loadable_ =
        min_ploidy == 2 && max_ploidy == 2 && min_entries == max_entries && (min_entries == 3 || min_entries == 4);
    phased_ = min_entries == 4;
  }

  void set_entry_count(uint32_t entry_count) {
    Log(1, entry_count, 0, 0, 0, 0.0);
    if (!ploidy_calls_) Fail("set_entry_count before set_min_max_ploidy");
    if (samples_seen_ && next_entry_ != entry_count_) Fail("a sample reported fewer entries than its count");
    if (samples_seen_ == samples_expected_) Fail("more samples than the variant holds");
    CloseSample();
    ++samples_seen_;
    entry_count_ = entry_count;
    next_entry_ = 0;
    sum_weighted_ = 0.0;
    any_nonzero_ = false;
    missing_ = false;
  }

  void set_probability(uint32_t entry_index, double value) {
    Log(2, entry_index, 0, 0, 0, value);
    CheckEntry(entry_index);
    const double lowest = layout1_ ? 0.0 : 1.0 - static_cast<double>(entry_count_);
    if (!std::isfinite(value) || value > 1.0 || value < lowest) {
      Fail("probability " + std::to_string(value) + " of entry " + std::to_string(entry_index) + " of sample " +
           std::to_string(samples_seen_ - 1) + " is out of range");
    }
    if (value != 0.0) any_nonzero_ = true;
    if (phased_) {
      if (entry_index == 0 || entry_index == 2) sum_weighted_ += value;
    } else if (entry_index < 2) {
      sum_weighted_ += (entry_index == 0 ? 2.0 : 1.0) * value;
    }
  }

  void set_missing_entry(uint32_t entry_index) {
    Log(3, entry_index, 0, 0, 0, 0.0);
    CheckEntry(entry_index);
    missing_ = true;
  }

  // After a decoding that returned normally: every sample fully reported.
  void EndVariant() {
    if (!ploidy_calls_) Fail("no set_min_max_ploidy call");
    if (samples_seen_ != samples_expected_) {
      Fail(std::to_string(samples_seen_) + " samples reported for " + std::to_string(samples_expected_));
    }
    if (samples_seen_ && next_entry_ != entry_count_) Fail("the last sample reported fewer entries than its count");
    CloseSample();
  }

  // After a decoding that raised: the sample it stopped in has reported
  // either nothing or everything.
  void EndVariantByError() {
    if (samples_seen_ && next_entry_ != 0 && next_entry_ != entry_count_) {
      Fail("decoding stopped in the middle of a sample's values");
    }
  }

  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const std::vector<Call>& log() const { return log_; }
  // Per completed sample: its dosage, NaN when missing.
  const std::vector<double>& dosages() const { return dosages_; }

 private:
  void Log(uint32_t kind, uint32_t a, uint32_t b, uint32_t c, uint32_t d, double value) {
    if (keep_log_) log_.push_back(Call{kind, a, b, c, d, value});
  }

  void CheckEntry(uint32_t entry_index) {
    if (!samples_seen_) Fail("an entry before any set_entry_count");
    if (entry_index != next_entry_ || entry_index >= entry_count_) {
      Fail("entry " + std::to_string(entry_index) + " out of order (expected " + std::to_string(next_entry_) + " of " +
           std::to_string(entry_count_) + ")");
    }
    ++next_entry_;
  }

  void CloseSample() {
    if (!samples_seen_) return;
    const bool no_value = missing_ || !any_nonzero_;
    const double dosage = no_value ? std::nan("") : sum_weighted_;
    if (!no_value && !std::isfinite(dosage)) Fail("a dosage that is not finite");
    if (loadable_ && !no_value && (dosage > max_dosage_ || dosage < -1e-9)) {
      Fail("sample " + std::to_string(samples_seen_ - 1) + " has the dosage " + std::to_string(dosage) +
           ", outside [0, 2]");
    }
    dosages_.push_back(dosage);
  }

  void Fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }

  bool layout1_;
  bool keep_log_;
  double max_dosage_;
  uint32_t samples_expected_ = 0;
  uint32_t samples_seen_ = 0;
  uint32_t ploidy_calls_ = 0;
  uint32_t entry_count_ = 0;
  uint32_t next_entry_ = 0;
  double sum_weighted_ = 0.0;
  bool loadable_ = false;
  bool phased_ = false;
  bool any_nonzero_ = false;
  bool missing_ = false;
  std::string failure_;
  std::vector<Call> log_;
  std::vector<double> dosages_;
};

}  // namespace tarvex_fuzz
