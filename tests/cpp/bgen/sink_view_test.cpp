// The View decodes into the dosage sink with the decoders compiled for the
// sink, and into any other setter through the setter interface. Both must give
// the same bits on every path (one-pass and per probability, layouts 1 and 2,
// phased, missing samples, routed), and the sink's refusals must come out
// unchanged, not as the View's file errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bgen/xfer.h"
#include "../bgenio/test_support.hpp"

namespace {

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

double NaValue() {
  const uint64_t bits = 0x7FF00000000007A2ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Forwards the whole protocol, block interface and its gathering form
// included, to a sink: the View sees an ordinary setter and decodes through
// the setter interface.
struct Forwarding {
  BgenXfer& sink;
  void set_min_max_ploidy(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { sink.set_min_max_ploidy(a, b, c, d); }
  void set_entry_count(uint32_t n) { sink.set_entry_count(n); }
  void set_probability(uint32_t j, double v) { sink.set_probability(j, v); }
  void set_missing_entry(uint32_t j) { sink.set_missing_entry(j); }
  double* begin_dosage_block(uint32_t n) { return sink.begin_dosage_block(n); }
  void end_dosage_block(uint32_t n) { sink.end_dosage_block(n); }
  const int32_t* begin_dosage_rows(uint32_t n, double** out, uint32_t* rows) {
    return sink.begin_dosage_rows(n, out, rows);
  }
  void end_dosage_rows(uint32_t n) { sink.end_dosage_rows(n); }
};

struct Case {
  const char* name;
  uint32_t layout;
  uint32_t bits;
  bool phased;
  double missing;  // share of missing samples (layout 2)
  bool routed;
};

// Random probabilities, certain genotypes common, for `n` samples.
bgenwrite::Variant RandomVariant(const Case& c, uint32_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  bgenwrite::Variant v;
  v.phased = c.phased;
  v.missing.assign(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    if (unit(rng) < c.missing) {
      v.missing[i] = 1;
      continue;
    }
    if (c.phased) {
      for (int h = 0; h < 2; ++h) {
        const double p = unit(rng) < 0.5 ? double(unit(rng) < 0.5) : unit(rng);
        v.probabilities.insert(v.probabilities.end(), {p, 1 - p});
      }
    } else {
      const double a = unit(rng) < 0.5 ? double(unit(rng) < 0.5) : unit(rng);
      const double b = (1 - a) * (unit(rng) < 0.3 ? 1.0 : unit(rng));
      v.probabilities.insert(v.probabilities.end(), {a, b, 1 - a - b});
    }
  }
  return v;
}

struct Decoded {
  std::vector<double> values;
  double sum = 0;
  int count = 0;
};

// Decodes every variant of `path` into a sink made for it, directly or
// through Forwarding; with `routed`, every third file sample is left out and
// the others go to the rows in reverse order.
Decoded DecodeFile(const std::string& path, uint32_t n, uint32_t variants, bool routed, bool direct) {
  std::vector<int32_t> row_of_sample(n, -1), sample_of_row;
  for (uint32_t i = 0; i < n; ++i) {
    if (i % 3 != 1) sample_of_row.push_back(static_cast<int32_t>(i));
  }
  const int rows = routed ? static_cast<int>(sample_of_row.size()) : static_cast<int>(n);
  std::reverse(sample_of_row.begin(), sample_of_row.end());
  for (int r = 0; r < static_cast<int>(sample_of_row.size()); ++r) row_of_sample[sample_of_row[r]] = r;
  std::vector<double> scratch(n);
  Decoded d;
  bgenio::View::UniquePtr view = bgenio::View::create(path);
  for (uint32_t v = 0; v < variants; ++v) {
    EXPECT_TRUE(bgenio_test::ReadNextVariant(*view));
    std::vector<double> out(static_cast<std::size_t>(rows), -7.0);
    BgenXfer sink(out.data(), rows, NaValue(), routed ? row_of_sample.data() : nullptr, routed ? int(n) : 0,
                  routed ? scratch.data() : nullptr, routed ? sample_of_row.data() : nullptr);
    if (direct) {
      view->decode_genotype_data_block(sink);
    } else {
      Forwarding forwarding{sink};
      view->decode_genotype_data_block(forwarding);
    }
    double sum = 0;
    int count = 0;
    sink.sum_dosages(&sum, &count);
    d.sum += sum;
    d.count += count;
    d.values.insert(d.values.end(), out.begin(), out.end());
  }
  return d;
}

TEST(SinkThroughView, SameBitsDirectlyAndThroughTheSetterInterface) {
  const Case cases[] = {
      {"layout 1", 1, 16, false, 0.0, false},
      {"layout 1 routed", 1, 16, false, 0.0, true},
      {"8-bit one pass", 2, 8, false, 0.0, false},
      {"16-bit one pass routed", 2, 16, false, 0.0, true},
      {"8-bit missing", 2, 8, false, 0.1, false},
      {"16-bit missing routed", 2, 16, false, 0.1, true},
      {"10-bit", 2, 10, false, 0.0, false},
      {"1-bit missing", 2, 1, false, 0.1, false},
      {"32-bit", 2, 32, false, 0.0, false},
      {"8-bit phased", 2, 8, true, 0.0, false},
      {"8-bit phased missing routed", 2, 8, true, 0.1, true},
      {"10-bit phased missing", 2, 10, true, 0.1, false},
  };
  bgenio_test::TempDir dir;
  // Past two runs of 64 samples, with a tail, so that both loops of the
  // per-sample decoder and the end of the data are crossed.
  const uint32_t n = 150, variants = 3;
  std::mt19937_64 rng(7);
  for (const Case& c : cases) {
    bgenwrite::FileOptions options;
    options.layout = c.layout;
    options.bits = c.bits;
    options.number_of_samples = n;
    std::vector<bgenwrite::Variant> vs;
    for (uint32_t v = 0; v < variants; ++v) vs.push_back(RandomVariant(c, n, rng));
    const std::string path = dir.file(std::string("case") + std::to_string(&c - cases) + ".bgen");
    bgenio_test::WriteBgen(path, options, vs);
    const Decoded direct = DecodeFile(path, n, variants, c.routed, true);
    const Decoded interface = DecodeFile(path, n, variants, c.routed, false);
    ASSERT_EQ(direct.values.size(), interface.values.size()) << c.name;
    int missing = 0;
    for (std::size_t i = 0; i < direct.values.size(); ++i) {
      ASSERT_EQ(Bits(direct.values[i]), Bits(interface.values[i])) << c.name << ", value " << i;
      ASSERT_NE(direct.values[i], -7.0) << c.name << ", value " << i << " not written";
      missing += Bits(direct.values[i]) == Bits(NaValue());
    }
    EXPECT_EQ(Bits(direct.sum), Bits(interface.sum)) << c.name;
    EXPECT_EQ(direct.count, interface.count) << c.name;
    EXPECT_EQ(direct.count + missing, static_cast<int>(direct.values.size())) << c.name;
    EXPECT_EQ(missing > 0, c.missing > 0) << c.name;
  }
}

TEST(SinkThroughView, RefusalsPassThroughUnchangedAndTheVariantStaysUnread) {
  bgenio_test::TempDir dir;
  bgenwrite::FileOptions options;
  options.bits = 8;
  options.number_of_samples = 2;
  bgenwrite::Variant triploid;
  triploid.ploidy = {3, 3};
  triploid.probabilities = {1, 0, 0, 0, 0, 0, 0, 1};
  const std::string path = dir.file("triploid.bgen");
  bgenio_test::WriteBgen(path, options, {triploid});
  bgenio::View::UniquePtr view = bgenio::View::create(path);
  ASSERT_TRUE(bgenio_test::ReadNextVariant(*view));
  double out[2];
  BgenXfer sink(out, 2, NaValue());
  try {
    view->decode_genotype_data_block(sink);
    FAIL() << "a triploid variant was accepted";
  } catch (const bgenio::BGenError& error) {
    FAIL() << "the sink's refusal came out as a file error: " << error.what();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "ploidy 3");
  }
  EXPECT_EQ(view->state(), bgenio::View::awaiting_genotypes);
  EXPECT_EQ(view->variant_index(), 0u);
}

}  // namespace
