// One index query's rows shared by several Views: the provider's main View
// and the View of each read-ahead worker read the same in-memory positions,
// so the .bgi is queried once however many threads read. Free of R.
#ifndef TARVEX_BGEN_SHARED_INDEX_ROWS_H
#define TARVEX_BGEN_SHARED_INDEX_ROWS_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bgenio/index_query.hpp"

// An IndexQuery that answers from another, initialised one. Reading it
// (number_of_variants, locate_variant, file_metadata) from several threads at
// once is safe: the rows are read-only once initialised. It cannot be
// configured or run: those calls raise BGenError (improper_call).
class SharedIndexRows : public bgenio::IndexQuery {
 public:
  explicit SharedIndexRows(std::shared_ptr<const bgenio::IndexQuery> rows) : shared(std::move(rows)) {}

  const std::optional<bgenio::FileMetadata>& file_metadata() const override { return shared->file_metadata(); }
  uint64_t number_of_variants() const override { return shared->number_of_variants(); }
  FileSpan locate_variant(uint64_t i) const override { return shared->locate_variant(i); }
  void check_variant(uint64_t i, const std::string& chromosome, uint32_t position) const override {
    shared->check_variant(i, chromosome, position);
  }

  SharedIndexRows& from_row(int) override { refuse(); }
  SharedIndexRows& include_range(const bgenio::GenomicRange&) override { refuse(); }
  SharedIndexRows& exclude_range(const bgenio::GenomicRange&) override { refuse(); }
  SharedIndexRows& include_rsids(const std::vector<std::string>&) override { refuse(); }
  SharedIndexRows& exclude_rsids(const std::vector<std::string>&) override { refuse(); }
  void initialise(ProgressCallback) override { refuse(); }
  void set_interrupt_check(InterruptCheck) override {}

 private:
  [[noreturn]] static void refuse() {
    BGENIO_THROW(improper_call, "the shared rows of an index query cannot be configured or run again");
  }
  std::shared_ptr<const bgenio::IndexQuery> shared;
};

// Another query's rows in another order: row i is row order[i] of `rows`
// (variant IDs in the order they were asked for). Read-only once made, as
// SharedIndexRows; a record is checked against its own index row.
class ReorderedIndexRows : public bgenio::IndexQuery {
 public:
  ReorderedIndexRows(std::shared_ptr<const bgenio::IndexQuery> rows, std::vector<uint64_t> order)
      : shared(std::move(rows)), rowOf(std::move(order)) {}

  const std::optional<bgenio::FileMetadata>& file_metadata() const override { return shared->file_metadata(); }
  uint64_t number_of_variants() const override { return rowOf.size(); }
  FileSpan locate_variant(uint64_t i) const override { return shared->locate_variant(at(i)); }
  void check_variant(uint64_t i, const std::string& chromosome, uint32_t position) const override {
    shared->check_variant(at(i), chromosome, position);
  }

  ReorderedIndexRows& from_row(int) override { refuse(); }
  ReorderedIndexRows& include_range(const bgenio::GenomicRange&) override { refuse(); }
  ReorderedIndexRows& exclude_range(const bgenio::GenomicRange&) override { refuse(); }
  ReorderedIndexRows& include_rsids(const std::vector<std::string>&) override { refuse(); }
  ReorderedIndexRows& exclude_rsids(const std::vector<std::string>&) override { refuse(); }
  void initialise(ProgressCallback) override { refuse(); }
  void set_interrupt_check(InterruptCheck) override {}

 private:
  uint64_t at(uint64_t i) const {
    if (i >= rowOf.size()) BGENIO_THROW(improper_call, "row " + std::to_string(i) + " is not selected");
    return rowOf[i];
  }
  [[noreturn]] static void refuse() {
    BGENIO_THROW(improper_call, "reordered index rows cannot be configured or run again");
  }
  std::shared_ptr<const bgenio::IndexQuery> shared;
  std::vector<uint64_t> rowOf;
};

#endif
