#include "bgenio/index_query.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "bgenio/error.hpp"
#include "db/Error.hpp"
#include "db/FileUri.hpp"
#include "db/SQLStatement.hpp"

namespace bgenio {

namespace {

// Upper bound for LIMIT, which SQLite needs before it accepts an OFFSET; the
// formatter writes it in its shortest form, 1e+13.
const double no_limit = 1e13;

// Room reserved up front in the list of positions (16 bytes each).
const std::size_t reserved_positions = 1000000;

// Virtual machine steps between two interrupt checks: a few hundred
// microseconds of a sort, and a negligible share of the query's time.
const int interrupt_check_instructions = 10000;

// `text` between two `quote` characters, each quote within it doubled: an
// SQL identifier with '"', an SQL string literal with '\''.
std::string quoted(const std::string& text, char quote) {
    std::string result(1, quote);
    for (char c : text) {
        result += c;
        if (c == quote) {
            result += quote;
        }
    }
    return result + quote;
}

std::string range_term(const GenomicRange& range) {
    return "( chromosome == " + quoted(range.chromosome, '\'') + " AND position BETWEEN " +
           std::to_string(range.start) + " AND " + std::to_string(range.end) + " )";
}

// `path` with each zero byte written as \0, so that a message shows all of it.
std::string printable(const std::string& path) {
    std::string shown;
    for (char c : path) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return shown;
}

// Why `path` cannot serve as an index file, or empty when it is a regular
// file that can be opened for reading. The open never blocks (O_NONBLOCK),
// and the file is checked again once open, in case it was replaced.
std::string regular_file_problem(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return "it is not a regular file";
    }
#ifndef _WIN32
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    close(fd);
    if (!regular) {
        return "it is not a regular file";
    }
#endif
    return std::string();
}

}  // namespace

IndexQuery::UniquePtr IndexQuery::create(const std::string& filename, const std::string& table_name) {
    return UniquePtr(new SqliteIndexQuery(filename, table_name));
}

SqliteIndexQuery::SqliteIndexQuery(const std::string& filename, const std::string& table_name_)
    : table_name(table_name_), index_filename(filename) {
    const std::string cannot_open = "Could not open the index file \"" + printable(filename) + "\"";
    if (filename.empty()) {
        BGENIO_THROW_NAMING(cannot_open, filename, cannot_open + ": the path is empty");
    }
    // SQLite would silently cut a URI name at an encoded zero byte.
    if (filename.find('\0') != std::string::npos) {
        BGENIO_THROW_NAMING(cannot_open, filename, cannot_open + ": the path holds a zero byte");
    }
    // SQLite's own open blocks on a FIFO until a writer comes, and a device
    // or directory is no database: only a regular file goes on to SQLite.
    const std::string problem = regular_file_problem(filename);
    if (!problem.empty()) {
        BGENIO_THROW_NAMING(cannot_open, filename, cannot_open + ": " + problem);
    }
    std::string uri;
    try {
        // A relative path after "file:" would be read from the root; "C:/x"
        // would even pass for a drive letter.
        uri = db::file_uri(db::absolute_path(filename), "nolock=1");
    } catch (const std::system_error& error) {
        BGENIO_THROW_NAMING(cannot_open, filename, cannot_open + ": " + error.what());
    }
    try {
        // nolock=1: the index is only read, and takes no file locks.
        connection = db::Connection::create(uri, "r");
    } catch (const db::ConnectionError& error) {
        BGENIO_THROW_NAMING(cannot_open, filename, cannot_open + ": " + error.message());
    }
    load_metadata();
}

void SqliteIndexQuery::load_metadata() {
    db::SQLStatement::UniquePtr exists =
        connection->get_statement("SELECT * FROM sqlite_master WHERE name == 'Metadata' AND type == 'table'");
    if (!exists->step()) {
        return;
    }
    db::SQLStatement::UniquePtr select =
        connection->get_statement("SELECT filename, file_size, first_1000_bytes FROM Metadata");
    if (!select->step()) {
        BGENIO_THROW(malformed,
                     "Index file appears malformed (empty \"Metadata\" table) in \"" + index_filename + "\"");
    }
    FileMetadata result;
    result.filename = select->get_column<std::string>(0);
    // A missing size stays unknown rather than reading as 0 bytes.
    result.file_size = select->is_null(1) ? -1 : select->get_column<int64_t>(1);
    result.first_1000_bytes = select->get_column<std::vector<uint8_t>>(2);
    metadata = std::move(result);
}

const std::optional<FileMetadata>& SqliteIndexQuery::file_metadata() const { return metadata; }

SqliteIndexQuery& SqliteIndexQuery::from_row(int row) {
    // SQLite reads a negative OFFSET as 0, which would hand out row 0 for it.
    if (row < 0) {
        BGENIO_THROW(improper_call, "Index query cannot start at a negative row (" + std::to_string(row) + ")");
    }
    char clause[64];
    std::snprintf(clause, sizeof clause, "LIMIT %g OFFSET %d", no_limit, row);
    limit_clause = clause;
    first_row = row;
    initialised = false;
    return *this;
}

SqliteIndexQuery& SqliteIndexQuery::include_range(const GenomicRange& range) {
    if (!inclusion_condition.empty()) {
        inclusion_condition += " OR ";
    }
    inclusion_condition += range_term(range);
    initialised = false;
    return *this;
}

SqliteIndexQuery& SqliteIndexQuery::exclude_range(const GenomicRange& range) {
    if (!exclusion_condition.empty()) {
        exclusion_condition += " AND ";
    }
    exclusion_condition += "NOT " + range_term(range);
    initialised = false;
    return *this;
}

void SqliteIndexQuery::add_rsids(const std::string& temp_table, const std::vector<std::string>& ids) {
    connection->run_statement("CREATE TEMP TABLE IF NOT EXISTS " + temp_table +
                              "( identifier TEXT NOT NULL PRIMARY KEY ) WITHOUT ROWID");
    db::SQLStatement::UniquePtr insert =
        connection->get_statement("INSERT INTO " + temp_table + "( identifier ) VALUES( ? )");
    for (const std::string& id : ids) {
        insert->bind(1, id);
        (void)insert->step();
        insert->reset();
    }
}

SqliteIndexQuery& SqliteIndexQuery::include_rsids(const std::vector<std::string>& ids) {
    initialised = false;
    add_rsids("tmpIncludedId", ids);
    if (join_clause.find("tmpIncludedId") == std::string::npos) {
        join_clause += " LEFT OUTER JOIN tmpIncludedId TI ON TI.identifier == V.rsid";
        inclusion_condition +=
            inclusion_condition.empty() ? " TI.identifier IS NOT NULL" : " OR TI.identifier IS NOT NULL";
    }
    return *this;
}

SqliteIndexQuery& SqliteIndexQuery::exclude_rsids(const std::vector<std::string>& ids) {
    initialised = false;
    add_rsids("tmpExcludedId", ids);
    if (join_clause.find("tmpExcludedId") == std::string::npos) {
        join_clause += " LEFT OUTER JOIN tmpExcludedId TE ON TE.identifier == V.rsid";
        exclusion_condition += exclusion_condition.empty() ? " TE.identifier IS NULL" : " AND TE.identifier IS NULL";
    }
    return *this;
}

std::string SqliteIndexQuery::build_sql() const {
    const std::string select = "SELECT file_start_position, size_in_bytes FROM " + quoted(table_name, '"') + " V";
    const std::string inclusion = inclusion_condition.empty() ? std::string() : "(" + inclusion_condition + ")";
    std::string exclusion = exclusion_condition.empty() ? std::string() : "(" + exclusion_condition + ")";
    if (!inclusion.empty() && !exclusion.empty()) {
        exclusion = "AND " + exclusion;
    }
    const std::string where =
        (inclusion.empty() && exclusion.empty()) ? std::string() : "WHERE " + inclusion + exclusion;
    return select + " " + join_clause + " " + where + " " + "ORDER BY chromosome, position, rsid, allele1, allele2" +
           " " + limit_clause;
}

void SqliteIndexQuery::require_table() const {
    // Selecting from a view runs whatever query it holds, an endless
    // recursive one included, and sorts its rows in temporary files.
    db::SQLStatement::UniquePtr kind =
        connection->get_statement("SELECT type FROM sqlite_master WHERE name == ? COLLATE NOCASE AND type == 'view'");
    kind->bind(1, table_name);
    if (kind->step()) {
        BGENIO_THROW_NAMING(malformed, index_filename, "Index file \"" + index_filename + "\" appears malformed (\"" + table_name +
                                    "\" is a view, not a table)");
    }
}

namespace {

// Installs the interrupt check as the connection's progress handler for one
// run of the query, and removes it however the run ends.
class InterruptScope {
public:
    InterruptScope(db::Connection& connection_, const IndexQuery::InterruptCheck& check, bool& interrupted)
        : connection(connection_) {
        if (!check) {
            return;
        }
        // The check may see a pending interrupt only once, so the answer sticks.
        connection.set_progress_handler(interrupt_check_instructions, [&check, &interrupted] {
            if (!interrupted && check()) {
                interrupted = true;
            }
            return interrupted;
        });
        installed = true;
    }
    ~InterruptScope() {
        if (installed) {
            connection.set_progress_handler(0, db::Connection::ProgressHandler());
        }
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    db::Connection& connection;
    bool installed = false;
};

}  // namespace

void SqliteIndexQuery::initialise(ProgressCallback callback) {
    // Positions describe one run of the query only.
    positions.clear();
    initialised = false;
    bool interrupted = false;
    try {
        InterruptScope scope(*connection, interrupt_check, interrupted);
        require_table();
        run(callback);
    } catch (const db::Error&) {
        if (!interrupted) {
            throw;
        }
        std::vector<FileSpan>().swap(positions);  // the run is void; give its memory back
        BGENIO_THROW(interrupted, "interrupted");
    }
}

void SqliteIndexQuery::run(const ProgressCallback& callback) {
    db::SQLStatement::UniquePtr statement = connection->get_statement(build_sql());
    if (callback) {
        callback(0, std::nullopt);
    }
    if (positions.capacity() < reserved_positions) {
        positions.reserve(reserved_positions);
    }
    while (statement->step()) {
        // A position stored as NULL, real or text would read as 0 or a cut-off
        // number and send the reader to the wrong bytes.
        for (int column = 0; column < 2; ++column) {
            if (!statement->is_integer(column) || statement->get_column<int64_t>(column) < 0) {
                BGENIO_THROW_NAMING(malformed, index_filename, "Index file \"" + index_filename + "\" appears malformed (" +
                                            (column == 0 ? "file_start_position" : "size_in_bytes") +
                                            " is not a non-negative integer in row " +
                                            std::to_string(first_row + positions.size()) + " of the selection)");
            }
        }
        positions.emplace_back(statement->get_column<int64_t>(0), statement->get_column<int64_t>(1));
        if (callback) {
            callback(positions.size(), std::nullopt);
        }
    }
    initialised = true;
}

void SqliteIndexQuery::set_interrupt_check(InterruptCheck check) { interrupt_check = std::move(check); }

uint64_t SqliteIndexQuery::number_of_variants() const { return positions.size(); }

IndexQuery::FileSpan SqliteIndexQuery::locate_variant(uint64_t i) const {
    if (i >= positions.size()) {
        BGENIO_THROW(improper_call, "Index query has no variant " + std::to_string(i) + " (" +
                                        std::to_string(positions.size()) + " selected)");
    }
    return positions[i];
}

}  // namespace bgenio
