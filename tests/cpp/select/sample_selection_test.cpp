/*
 * Checks how a request for samples is built, matched against a file's samples and compared with a
 * row count. The ofIndices and ofIds factories reject what is wrong whatever the file holds;
 * ResolveSamples then rejects what the given file cannot supply and returns 0-based sample numbers
 * in the order asked. CheckRowCount compares the length of a selection with the number of rows in
 * the data. The refusals are tables of cases run by one helper that compares the fault code and
 * the full message, so a changed wording fails here too.
 */
#include "select/sample_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using sample_select::CheckRowCount;
using sample_select::Fault;
using sample_select::ResolveSamples;
using sample_select::SampleIdList;
using sample_select::SampleRequest;
using sample_select::SampleSelectionError;

// A NaN among the indices has to be reported as a missing entry, not as a fraction.
const double kNa = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The call is stored in `act` and not run while the table is built, so that it throws inside the
// helper's try block. Some cases capture the test's locals by reference, so a table must not
// outlive the test body that builds it.
struct Refusal {
  const char* name;
  std::function<void()> act;
  Fault fault;
  std::string text;
};

// A call that returns is recorded as a failure and the loop goes on, so one run reports the bad
// cases by name. Only SampleSelectionError is caught: another exception type leaves the helper and
// ends the test.
void ExpectRefusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    try {
      c.act();
      ADD_FAILURE() << c.name << ": not refused";
    } catch (const SampleSelectionError& e) {
      EXPECT_EQ(e.fault(), c.fault) << c.name;
      // The whole text is compared, so entry numbers, quoting and singular or plural forms are
      // fixed by these tables.
      EXPECT_EQ(std::string(e.what()), c.text) << c.name;
    }
  }
}

// Entries are numbered from 1 in the messages: in {4, 2, 5, 2} sample 2 stands at entries 2 and 4.
// The second argument of ofIds flags the NA entries, and an empty list of flags is accepted.
// refuseType is given a type name and a factor flag; with the flag set the message says "a factor"
// and leaves out the type name.
TEST(SampleRequest, RefusesWhatNoFileCouldMeet) {
  const std::vector<Refusal> cases = {
      {"no index", [] { SampleRequest::ofIndices({}); }, Fault::empty,
       "samples selects no sample: give NULL for every sample, or at least one index or ID"},
      {"no ID", [] { SampleRequest::ofIds({}, {}); }, Fault::empty,
       "samples selects no sample: give NULL for every sample, or at least one index or ID"},
      {"NA index", [] { SampleRequest::ofIndices({1, kNa}); }, Fault::missing_entry,
       "samples entry 2 is NA: every entry must name a sample"},
      {"NA ID", [] { SampleRequest::ofIds({"a", "", "c"}, {false, true, false}); }, Fault::missing_entry,
       "samples entry 2 is NA: every entry must name a sample"},
      // The first entry at fault is named, whatever comes after it.
      {"NA before a fraction", [] { SampleRequest::ofIndices({kNa, 1.5}); }, Fault::missing_entry,
       "samples entry 1 is NA: every entry must name a sample"},
      {"a fraction", [] { SampleRequest::ofIndices({1, 2.5}); }, Fault::not_whole,
       "samples entry 2 is 2.5, not a whole number: indices count samples from 1"},
      // Every digit that tells it from 5: %g would print 5.
      {"nearly whole", [] { SampleRequest::ofIndices({5.0000000001}); }, Fault::not_whole,
       "samples entry 1 is 5.0000000001, not a whole number: indices count samples from 1"},
      {"index twice", [] { SampleRequest::ofIndices({4, 2, 5, 2}); }, Fault::repeated_index,
       "samples lists sample 2 twice (entries 2 and 4): each sample can fill one row only"},
      {"ID twice", [] { SampleRequest::ofIds({"s3", "s1", "s3"}, {}); }, Fault::repeated_id,
       "samples lists sample ID \"s3\" twice (entries 1 and 3): each sample can fill one row only"},
      {"a logical", [] { SampleRequest::refuseType("logical", false); }, Fault::wrong_type,
       "samples must be NULL, whole numbers (1-based sample indices) or sample IDs, not logical"},
      {"a factor", [] { SampleRequest::refuseType("integer", true); }, Fault::wrong_type,
       "samples must be NULL, whole numbers (1-based sample indices) or sample IDs, not a factor: give IDs as "
       "text (as.character)"},
  };
  ExpectRefusals(cases);
}

TEST(SampleRequest, KeepsWhatItWasGiven) {
  const SampleRequest every;
  EXPECT_TRUE(every.everySample());
  // The request for every sample also reports size 0, so callers must ask everySample() before
  // they take the size as a number of selected samples.
  EXPECT_EQ(every.size(), 0u);
  const SampleRequest byIndex = SampleRequest::ofIndices({3, 1, 2});
  EXPECT_EQ(byIndex.kind(), SampleRequest::Kind::indices);
  EXPECT_EQ(byIndex.size(), 3u);
  // An empty ID and IDs that differ only in case are distinct samples.
  const SampleRequest byId = SampleRequest::ofIds({"", "a", "A"}, {false, false, false});
  EXPECT_EQ(byId.kind(), SampleRequest::Kind::ids);
  EXPECT_EQ(byId.ids(), (std::vector<std::string>{"", "a", "A"}));
}

// Requests count samples from 1 and results from 0, so the indices {6, 1, 3} become {5, 0, 2}. IDs
// are replaced by their position in the list: s4 is at 3, s6 at 5 and s1 at 0. Element r of the
// result is the file sample that fills row r, so the result must not be sorted.
TEST(ResolveSamples, GivesTheFileSampleOfEachRowInTheOrderAsked) {
  const std::vector<std::string> fileIds = {"s1", "s2", "s3", "s4", "s5", "s6"};
  // The list points to fileIds, which therefore has to stay alive during the calls.
  const SampleIdList list{&fileIds, "x.psam", ""};
  // The count argument alone decides this result: 4 samples are returned although the list holds 6
  // IDs.
  EXPECT_EQ(ResolveSamples(SampleRequest(), 4, list), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(ResolveSamples(SampleRequest::ofIndices({6, 1, 3}), 6, list), (std::vector<uint32_t>{5, 0, 2}));
  EXPECT_EQ(ResolveSamples(SampleRequest::ofIds({"s4", "s6", "s1"}, {}), 6, list), (std::vector<uint32_t>{3, 5, 0}));
  // Indices need no ID list.
  EXPECT_EQ(ResolveSamples(SampleRequest::ofIndices({2}), 2, SampleIdList{nullptr, "none", ""}),
            (std::vector<uint32_t>{1}));
}

// Zero, negative and infinite indices get through ofIndices and are refused only here, where the
// number of samples is known. The range check has to come before any narrowing: 4294967297 is 2^32
// + 1, which would turn into 1 in 32 bits and select the first sample.
TEST(ResolveSamples, RefusesWhatTheFileCannotMeet) {
  const std::vector<std::string> ids = {"a", "b", "c"};
  // The case using this list asks for "b", which occurs once, and is still refused: one repeated
  // ID rules out matching by ID altogether.
  const std::vector<std::string> repeats = {"a", "b", "a"};
  const std::vector<std::string> longer = {"a", "b", "c", "d"};
  // The third field describes the matched column, and the unknown-ID message adds it in
  // parentheses.
  const SampleIdList fam{&ids, "x.fam", "IID, the second column of x.fam"};
  const SampleIdList block{&ids, "the sample identifier block", ""};
  const std::vector<Refusal> cases = {
      {"index 0", [&] { ResolveSamples(SampleRequest::ofIndices({1, 0}), 3, fam); }, Fault::index_outside,
       "samples entry 2 is 0, outside 1..3 (the file's samples)"},
      {"past the end", [&] { ResolveSamples(SampleRequest::ofIndices({4}), 3, fam); }, Fault::index_outside,
       "samples entry 1 is 4, outside 1..3 (the file's samples)"},
      {"negative", [&] { ResolveSamples(SampleRequest::ofIndices({-1}), 3, fam); }, Fault::index_outside,
       "samples entry 1 is -1, outside 1..3 (the file's samples)"},
      {"huge", [&] { ResolveSamples(SampleRequest::ofIndices({1e300}), 3, fam); }, Fault::index_outside,
       "samples entry 1 is 1.0000000000000001e+300, outside 1..3 (the file's samples)"},
      {"past 2^32", [&] { ResolveSamples(SampleRequest::ofIndices({4294967297.0}), 3, fam); },
       Fault::index_outside, "samples entry 1 is 4294967297, outside 1..3 (the file's samples)"},
      {"infinite", [&] { ResolveSamples(SampleRequest::ofIndices({kInf}), 3, fam); }, Fault::index_outside,
       "samples entry 1 is inf, outside 1..3 (the file's samples)"},
      {"no list", [&] { ResolveSamples(SampleRequest::ofIds({"a"}, {}), 3, {nullptr, "x.psam does not exist", ""}); },
       Fault::no_id_list,
       "samples gives sample IDs, but x.psam does not exist, so they cannot be matched: give 1-based indices "
       "instead"},
      {"list too long", [&] { ResolveSamples(SampleRequest::ofIds({"a"}, {}), 3, {&longer, "x.psam", ""}); },
       Fault::id_list_length, "x.psam lists 4 sample IDs, but the file has 3 samples, so IDs cannot be matched"},
      {"list repeats", [&] { ResolveSamples(SampleRequest::ofIds({"b"}, {}), 3, {&repeats, "x.psam", ""}); },
       Fault::id_list_repeats,
       "x.psam lists sample ID \"a\" twice (samples 1 and 3), so IDs cannot be matched: give 1-based indices "
       "instead"},
      {"one unknown", [&] { ResolveSamples(SampleRequest::ofIds({"a", "nobody"}, {}), 3, block); },
       Fault::unknown_ids, "1 of the 2 sample IDs in samples is not in the sample identifier block: \"nobody\""},
      // Five named, all counted; the .fam says which column is matched.
      {"many unknown",
       [&] { ResolveSamples(SampleRequest::ofIds({"b", "x1", "a", "x2", "x3", "x4", "x5", "x6", "x7"}, {}), 3, fam); },
       Fault::unknown_ids,
       "7 of the 9 sample IDs in samples are not in x.fam (IDs are matched against IID, the second column of "
       "x.fam): \"x1\", \"x2\", \"x3\", \"x4\", \"x5\", ..."},
  };
  ExpectRefusals(cases);
}

// The first two calls pass by returning, since an exception would fail the test. In the table, a
// null data name makes the message speak of "the model data", and the message offers both ways to
// agree: another rowCount or another number of samples.
TEST(CheckRowCount, RefusesASelectionOfAnotherLength) {
  CheckRowCount(SampleRequest(), 7, "pheno");  // every sample: the file's count is checked elsewhere
  CheckRowCount(SampleRequest::ofIndices({1, 2}), 2, "pheno");
  const std::vector<Refusal> cases = {
      {"named data", [] { CheckRowCount(SampleRequest::ofIndices({1, 2}), 3, "pheno"); }, Fault::row_count,
       "the pheno has 3 rows (rowCount), but samples selects 2 samples: pass rowCount = 2, or select 3 samples"},
      {"unnamed data", [] { CheckRowCount(SampleRequest::ofIds({"a"}, {}), 0, nullptr); }, Fault::row_count,
       "the model data has 0 rows (rowCount), but samples selects 1 sample: pass rowCount = 1, or select 0 "
       "samples"},
  };
  ExpectRefusals(cases);
}

}  // namespace
