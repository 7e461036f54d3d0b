// .bgi inputs: the index query the provider runs (create, from_row,
// initialise, locate_variant over every row), checked against a query of the
// whole index, then the selected positions handed to a View over a small
// valid BGEN file so that reading starts at whatever bytes they name.
#include <string>
#include <vector>

#include "bgen_guard.h"
#include "bgenio/index_query.hpp"
#include "bgenio/view.hpp"
#include "checking_setter.h"
#include "fixed_bgen.h"
#include "harness.h"
#include "harness_state.h"

namespace tarvex_fuzz {

namespace {

const std::string& FixedBgenPath() {
  static const std::string path = [] {
    const std::string& p = TempInputPath("fixed.bgen");
    (void)WriteFixedBgen(p);
    return p;
  }();
  return path;
}

[[nodiscard]] int ReadThroughView(bgenio::IndexQuery::UniquePtr query) {
  bgenio::View::UniquePtr view = bgenio::View::create(FixedBgenPath());
  const uint32_t samples = view->number_of_samples();
  view->set_query(std::move(query));
  CheckingSetter setter(false, false);
  std::string snpid, rsid, chromosome;
  uint32_t position = 0;
  std::vector<std::string> alleles;
  try {
    while (view->read_variant(&snpid, &rsid, &chromosome, &position, &alleles)) {
      setter.BeginVariant(samples);
      view->decode_genotype_data_block(setter);
      setter.EndVariant();
      if (setter.failed()) return Violation("%s", setter.failure().c_str());
      ++MutableStats().reads_ok;
    }
  } catch (const bgenio::BGenError&) {
    ++MutableStats().reads_failed;
    setter.EndVariantByError();
  }
  if (setter.failed()) return Violation("%s", setter.failure().c_str());
  return 0;
}

// A budget of virtual machine steps for one query (the check is asked about
// every 10,000 steps): no index, however large its rows or deep its schema,
// keeps a run busy for long.
bgenio::IndexQuery::InterruptCheck StepBudget() {
  int checks = 0;
  return [checks]() mutable { return ++checks > 500; };
}

// The query of the whole index, checked row by row, the query from
// `first_row` checked against it, then the selection read through a View.
[[nodiscard]] int QueryAndRead(const std::string& path, int first_row) {
  bgenio::IndexQuery::UniquePtr all = bgenio::IndexQuery::create(path, "Variant");
  MutableStats().opened = true;
  all->from_row(0);
  all->set_interrupt_check(StepBudget());
  all->initialise();
  const uint64_t total = all->number_of_variants();
  for (uint64_t i = 0; i < total; ++i) {
    const bgenio::IndexQuery::FileSpan span = all->locate_variant(i);
    if (span.first < 0 || span.second < 0) {
      return Violation("row %llu: negative position %lld or size %lld", static_cast<unsigned long long>(i),
                       static_cast<long long>(span.first), static_cast<long long>(span.second));
    }
  }
  bgenio::IndexQuery::UniquePtr from;
  if (first_row) {
    from = bgenio::IndexQuery::create(path, "Variant");
    from->from_row(first_row);
    from->set_interrupt_check(StepBudget());
    from->initialise();
  }
  const bgenio::IndexQuery* query = first_row ? from.get() : all.get();
  const uint64_t count = query->number_of_variants();
  const uint64_t want = total > static_cast<uint64_t>(first_row) ? total - first_row : 0;
  if (count != want) {
    return Violation("from_row(%d) selects %llu rows of %llu", first_row, static_cast<unsigned long long>(count),
                     static_cast<unsigned long long>(total));
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (query->locate_variant(i) != all->locate_variant(i + first_row)) {
      return Violation("from_row(%d): row %llu differs from the full query", first_row,
                       static_cast<unsigned long long>(i));
    }
  }
  bool refused = false;
  try {
    (void)query->locate_variant(count);
  } catch (const bgenio::BGenError& error) {
    refused = error.kind == bgenio::ErrorKind::improper_call;
  }
  if (!refused) return Violation("locate_variant past the last row did not raise");
  return ReadThroughView(first_row ? std::move(from) : std::move(all));
}

}  // namespace

int FuzzBgi(const uint8_t* data, size_t size) {
  BeginRun();
  if (size < 1) return 0;
  const int first_row = data[0];
  const std::string& path = TempInputPath("bgi");
  if (!WriteTempInput(path, data + 1, size - 1)) return 0;
  (void)FixedBgenPath();  // written once, before the first run
  return GuardBgenStep(
      "an index", size, [&] { return QueryAndRead(path, first_row); }, [] {});
}

}  // namespace tarvex_fuzz
