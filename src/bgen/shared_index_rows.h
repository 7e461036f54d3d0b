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

// An IndexQuery over a list of record spans held in memory: the rows of a
// query put in another order (variant IDs in the order they were asked for).
// Read-only once made, as SharedIndexRows.
class SpanListRows : public bgenio::IndexQuery {
 public:
  SpanListRows(std::vector<FileSpan> spans, std::optional<bgenio::FileMetadata> metadata)
      : rows(std::move(spans)), meta(std::move(metadata)) {}

  const std::optional<bgenio::FileMetadata>& file_metadata() const override { return meta; }
  uint64_t number_of_variants() const override { return rows.size(); }
  FileSpan locate_variant(uint64_t i) const override {
    if (i >= rows.size()) BGENIO_THROW(improper_call, "locate_variant: row " + std::to_string(i) + " is not selected");
    return rows[i];
  }

  SpanListRows& from_row(int) override { refuse(); }
  SpanListRows& include_range(const bgenio::GenomicRange&) override { refuse(); }
  SpanListRows& exclude_range(const bgenio::GenomicRange&) override { refuse(); }
  SpanListRows& include_rsids(const std::vector<std::string>&) override { refuse(); }
  SpanListRows& exclude_rsids(const std::vector<std::string>&) override { refuse(); }
  void initialise(ProgressCallback) override { refuse(); }
  void set_interrupt_check(InterruptCheck) override {}

 private:
  [[noreturn]] static void refuse() {
    BGENIO_THROW(improper_call, "a list of index rows cannot be configured or run again");
  }
  std::vector<FileSpan> rows;
  std::optional<bgenio::FileMetadata> meta;
};

#endif
