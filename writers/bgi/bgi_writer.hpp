// Writes ".bgi" variant indexes (SQLite databases) for tests and benchmarks.
#ifndef WRITERS_BGI_BGI_WRITER_HPP
#define WRITERS_BGI_BGI_WRITER_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bgiwrite {

// One row of the Variant table.
struct BgiRow {
    std::string chromosome;
    uint32_t position = 0;
    std::string rsid;
    uint32_t number_of_alleles = 2;
    std::string allele1, allele2;
    int64_t file_start_position = 0;  // byte offset of the variant record in the BGEN file
    int64_t size_in_bytes = 0;        // length of that record
};

// The single row of the optional Metadata table.
struct BgiMetadata {
    std::string filename;
    int64_t file_size = 0;
    int64_t last_write_time = 0;
    std::vector<uint8_t> first_1000_bytes;
    int64_t index_creation_time = 0;
};

// Creates the index `path`, replacing any file there, with a Variant table
// holding `rows` in the order given and, when `metadata` is present, a
// Metadata table with its one row. Throws std::runtime_error on failure.
void WriteBgi(const std::string& path, const std::vector<BgiRow>& rows,
              const std::optional<BgiMetadata>& metadata = std::nullopt);

// Runs the SQL script `sql` on the database `path` (created when missing), to
// damage or extend an index. Throws std::runtime_error with SQLite's message.
void ExecSql(const std::string& path, const std::string& sql);

}  // namespace bgiwrite

#endif
