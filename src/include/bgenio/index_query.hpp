// The variant index of a BGEN file: the ".bgi" SQLite database beside it,
// queried once in a fixed order into an in-memory list of record positions.
#ifndef BGENIO_INDEX_QUERY_HPP
#define BGENIO_INDEX_QUERY_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bgenio/error.hpp"

namespace db {
class Connection;  // the SQLite wrapper's connection (db/connection.hpp)
}  // namespace db

namespace bgenio {

// What is known about a BGEN file: its name, its size in bytes (-1 when not
// known) and its first bytes (at most 1000), held as raw bytes.
struct FileMetadata {
    std::string filename;
    int64_t file_size = -1;
    std::vector<uint8_t> first_1000_bytes;
};

// A stretch of one chromosome; `start` and `end` are both inclusive.
struct GenomicRange {
    GenomicRange() = default;
    GenomicRange(std::string chromosome_, uint32_t start_, uint32_t end_)
        : chromosome(std::move(chromosome_)), start(start_), end(end_) {}

    std::string chromosome;
    uint32_t start = 0;
    uint32_t end = 0;
};

// A selection of the variants of an index, in the order chromosome, position,
// rsid, allele1, allele2. Configure it, run `initialise` once, then read the
// byte positions of the selected variant records. Every failure is raised as
// an exception, no operation returns an error code: the query's own failures
// as BGenError, those of SQLite as db::Error with SQLite's message.
class IndexQuery {
public:
    typedef std::unique_ptr<IndexQuery> UniquePtr;
    // (file_start_position, size_in_bytes) of one variant record.
    typedef std::pair<int64_t, int64_t> FileSpan;
    // Called with the number of rows read so far and an optional total.
    typedef std::function<void(uint64_t, std::optional<uint64_t>)> ProgressCallback;

    // Opens the index database `filename` read-only, without file locks, and
    // reads its Metadata table when there is one. `filename` may be relative
    // to the working directory. Raises BGenError (cannot_open)
    // "Could not open the index file \"<filename>\": <reason>" when it cannot
    // be opened (the system's reason, "it is not a regular file" for a FIFO,
    // device or directory, which is never opened for reading, or SQLite's
    // message), BGenError (malformed) "Index file appears malformed (empty
    // \"Metadata\" table) in \"<filename>\"" when Metadata is empty, db::Error (with
    // SQLite's message and the index path) on SQL failures, such as a file
    // that is not an SQLite database.
    static UniquePtr create(const std::string& filename, const std::string& table_name = "Variant");

    virtual ~IndexQuery() {}

    // The index's Metadata (its first row), or absent when it has no such table.
    virtual const std::optional<FileMetadata>& file_metadata() const = 0;

    // The result starts at `row` (0-based) of the ordered selection; a later
    // call replaces the earlier one. A negative row raises BGenError (improper_call).
    virtual IndexQuery& from_row(int row) = 0;
    // Restrict to the variants of `range`; several ranges select their union.
    virtual IndexQuery& include_range(const GenomicRange& range) = 0;
    // Leave out the variants of `range`.
    virtual IndexQuery& exclude_range(const GenomicRange& range) = 0;
    // Restrict to the variants with these rsids (an empty list selects none).
    // An rsid given twice, here or in an earlier call, raises
    // db::StatementStepError; the rsids before it stay added.
    virtual IndexQuery& include_rsids(const std::vector<std::string>& ids) = 0;
    // Leave out the variants with these rsids; duplicates as for include_rsids.
    virtual IndexQuery& exclude_rsids(const std::vector<std::string>& ids) = 0;

    // Runs the query and replaces the positions of any earlier run. Calls
    // `callback`, when not empty, with 0 and then with each new row count.
    // A position that is NULL, negative or not an integer, or a variant
    // table that is a view, raises BGenError (malformed) naming the index
    // file; a missing table raises db::StatementPreparationError. So does a
    // selection in which two rows' records overlap (a repeated row, or one
    // that points into another variant's bytes), which would load one
    // variant's bytes twice: "Index file "<index>" appears malformed (rows A
    // and B both place a variant at byte X)" or "(row B places a variant at
    // byte X, inside the record of row A at bytes S to E)", rows counted from
    // 0 in the index's order. Each row's chromosome and position are kept
    // for check_variant.
    virtual void initialise(ProgressCallback callback = ProgressCallback()) = 0;

    // Asked now and then while `initialise` runs (through SQLite's progress
    // handler, so within a long sort too); when it returns true the query
    // stops, its statement is released, no positions are kept, and
    // `initialise` raises BGenError (interrupted) "interrupted". Empty (the
    // default): never asked. SQLite asks it only while `initialise` runs.
    typedef std::function<bool()> InterruptCheck;
    virtual void set_interrupt_check(InterruptCheck check) = 0;

    // Number of selected variants; 0 before `initialise`.
    virtual uint64_t number_of_variants() const = 0;
    // Position of selected variant `i`; BGenError (improper_call) unless
    // i < number_of_variants().
    virtual FileSpan locate_variant(uint64_t i) const = 0;
    // Checks the chromosome and position of the record read at selected
    // variant `i` against the ones its index row names: BGenError (malformed)
    // "index row R of <index> names 1:12345, but the file holds 1:23456
    // there: the index may belong to another file" when they differ (a NULL
    // chromosome reads as empty text, a position that is no integer as "?").
    // BGenError (improper_call) unless i < number_of_variants(). No
    // allocation unless it raises.
    virtual void check_variant(uint64_t i, const std::string& chromosome, uint32_t position) const = 0;
};

// The index query over an SQLite ".bgi" database.
class SqliteIndexQuery : public IndexQuery {
public:
    // See IndexQuery::create; `filename` is the plain path of the index.
    SqliteIndexQuery(const std::string& filename, const std::string& table_name);
    ~SqliteIndexQuery() override;

    const std::optional<FileMetadata>& file_metadata() const override;
    SqliteIndexQuery& from_row(int row) override;
    SqliteIndexQuery& include_range(const GenomicRange& range) override;
    SqliteIndexQuery& exclude_range(const GenomicRange& range) override;
    SqliteIndexQuery& include_rsids(const std::vector<std::string>& ids) override;
    SqliteIndexQuery& exclude_rsids(const std::vector<std::string>& ids) override;
    void initialise(ProgressCallback callback = ProgressCallback()) override;
    void set_interrupt_check(InterruptCheck check) override;
    uint64_t number_of_variants() const override;
    FileSpan locate_variant(uint64_t i) const override;
    void check_variant(uint64_t i, const std::string& chromosome, uint32_t position) const override;

    // Implementation details follow.
private:
    void load_metadata();
    // Raises BGenError (malformed) when the variant table is a view.
    void require_table() const;
    void run(const ProgressCallback& callback);
    // Raises the malformed-index error when two selected records overlap.
    void require_disjoint_records() const;
    void add_rsids(const std::string& temp_table, const std::vector<std::string>& ids);
    std::string build_sql() const;

    std::unique_ptr<db::Connection> connection;
    std::optional<FileMetadata> metadata;
    std::string table_name;
    std::string join_clause;
    std::string inclusion_condition;
    std::string exclusion_condition;
    std::string limit_clause;
    bool initialised = false;
    std::vector<FileSpan> positions;
    // The chromosome (an index into chromosome_names) and position that
    // each selected row names; a position that is no integer as INT64_MIN.
    std::vector<uint32_t> row_chromosomes;
    std::vector<int64_t> row_positions;
    std::vector<std::string> chromosome_names;
    // Plain path of the index and the first selected row, for error messages.
    std::string index_filename;
    int first_row = 0;
    InterruptCheck interrupt_check;
};

}  // namespace bgenio

#endif
