/*
 * Checks two steps of choosing variants: parsing a region text into a chromosome and a range, and
 * turning a request into 0-based variant numbers. The parser is tested with a table of texts that
 * either parse or are refused with one fault code. The resolver runs on a small list made of
 * callbacks, so no file is needed.
 */
#include "select/variant_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using variant_select::Fault;
using variant_select::ResolveVariants;
using variant_select::VariantList;
using variant_select::VariantRequest;
using variant_select::VariantSelectionError;

// Both ends must fit 32 bits, so 4294967295 parses and 4294967296 does not. Commas may group
// digits, but one at the start or end of a number is refused.
TEST(VariantRequest, RegionTextsParseOrAreRefused) {
  struct Case {
    const char* text;
    bool ok;
    const char* chr;
    uint32_t from, to;
  };
  for (const Case& c : std::vector<Case>{{"1:10-20", true, "1", 10, 20},
                                         {"chrX:0-4294967295", true, "chrX", 0, 4294967295u},
                                         {"HLA:A:5-5", true, "HLA:A", 5, 5},  // the last ':' splits
                                         {"2:1,000-2,000", true, "2", 1000, 2000},
                                         {"1:20-10", false, "", 0, 0},
                                         {"1:10", false, "", 0, 0},
                                         {":1-2", false, "", 0, 0},
                                         {"1:-2", false, "", 0, 0},
                                         {"1:1-", false, "", 0, 0},
                                         {"1:1-4294967296", false, "", 0, 0},
                                         {"1:,1-2", false, "", 0, 0},
                                         {"1:1,-2", false, "", 0, 0},
                                         {"1:+1-2", false, "", 0, 0},
                                         {"1: 1-2", false, "", 0, 0},
                                         {"", false, "", 0, 0}}) {
    try {
      const VariantRequest r = VariantRequest::ofRegion(c.text);
      // Reached only when the text parsed, so a text that should have been refused fails here.
      EXPECT_TRUE(c.ok) << c.text;
      EXPECT_EQ(r.region().chromosome, c.chr) << c.text;
      EXPECT_EQ(r.region().from, c.from) << c.text;
      EXPECT_EQ(r.region().to, c.to) << c.text;
    } catch (const VariantSelectionError& e) {
      EXPECT_FALSE(c.ok) << c.text;
      EXPECT_EQ(e.fault(), Fault::bad_region) << c.text;
    }
  }
}

// Five variants: ids a..e, chromosome 1 except the fourth, positions 10..50,
// the third without a position.
VariantList FiveVariants() {
  // Static because the id callback still uses this vector after the function has returned.
  static const std::vector<std::string> ids{"a", "b", "c", "d", "e"};
  VariantList list;
  list.count = 5;
  list.name = "five.pvar";
  list.id = [](uint64_t v, std::string& out) { out = ids[v]; };
  list.chromosome = [](uint64_t v, std::string& out) { out = v == 3 ? "2" : "1"; };
  // Variant 2 gets the value 30 but returns false, so the resolver must go by the return value and
  // not by *p.
  list.position = [](uint64_t v, uint32_t* p) {
    *p = static_cast<uint32_t>(10 * (v + 1));
    return v != 2;
  };
  return list;
}

// Region 1:10-50 drops variant 3 for its chromosome and variant 2 for its missing position. The
// latter can still be chosen by its ID, c.
TEST(ResolveVariants, RegionsInFileOrderAndIdsInTheirOwn) {
  EXPECT_EQ(ResolveVariants(VariantRequest::ofRegion("1:10-50"), FiveVariants()), (std::vector<uint32_t>{0, 1, 4}));
  EXPECT_EQ(ResolveVariants(VariantRequest::ofRegion("2:40-40"), FiveVariants()), (std::vector<uint32_t>{3}));
  EXPECT_EQ(ResolveVariants(VariantRequest::ofIds({"e", "a", "c"}, {}), FiveVariants()),
            (std::vector<uint32_t>{4, 0, 2}));
  // A default request gives an empty vector, not the numbers 0 to 4; a region that matches nothing
  // throws instead.
  EXPECT_TRUE(ResolveVariants(VariantRequest(), FiveVariants()).empty());
  try {
    (void)ResolveVariants(VariantRequest::ofRegion("1:25-29"), FiveVariants());
    ADD_FAILURE() << "an empty region was not refused";
  } catch (const VariantSelectionError& e) {
    EXPECT_EQ(e.fault(), Fault::empty_region);
    EXPECT_STREQ(e.what(), "region 1:25-29 holds no variant of five.pvar: choose a range that holds one");
  }
}

}  // namespace
