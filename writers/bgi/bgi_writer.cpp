/*
 * Writes SQLite index files through the C API, with handles owned by unique_ptr and SQLite errors
 * turned into std::runtime_error with the database path in the text. WriteBgi builds a fresh
 * database: it creates the tables, then feeds rows through one prepared INSERT by repeating bind,
 * step and reset inside a single transaction. ExecSql instead opens whatever is at the path and
 * runs a caller's script on it. SQLite will not close a connection that has unfinalized
 * statements, so statement handles live in narrower scopes than the database handle.
 */
#include "writers/bgi/bgi_writer.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace bgiwrite {

namespace {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
typedef std::unique_ptr<sqlite3, CloseDb> DbHandle;
typedef std::unique_ptr<sqlite3_stmt, FinalizeStatement> StatementHandle;

// The message is copied into the exception before unwinding destroys the caller's handle. A null
// db means SQLite could not allocate a connection, so there is no error text to ask for.
[[noreturn]] void fail(const std::string& path, const std::string& what, sqlite3* db) {
    throw std::runtime_error("bgiwrite: " + what + " failed for \"" + path +
                             "\": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

DbHandle open(const std::string& path) {
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Ownership is taken before the result is checked, because SQLite usually hands back a
    // connection even when opening fails, and that one must be closed too.
    DbHandle db(raw);
    if (result != SQLITE_OK) {
        fail(path, "opening", db.get());
    }
    return db;
}

void exec(const std::string& path, sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("bgiwrite: SQL failed for \"" + path + "\": " + text);
    }
}

StatementHandle prepare(const std::string& path, sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        fail(path, "preparing", db);
    }
    return StatementHandle(raw);
}

void bind_text(const std::string& path, sqlite3* db, sqlite3_stmt* statement, int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the string need not outlive
    // it. An empty string binds as empty text, not NULL, since its data pointer is not null.
    if (sqlite3_bind_text(statement, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        fail(path, "binding", db);
    }
}

void bind_int(const std::string& path, sqlite3* db, sqlite3_stmt* statement, int i, int64_t value) {
    if (sqlite3_bind_int64(statement, i, value) != SQLITE_OK) {
        fail(path, "binding", db);
    }
}

void run(const std::string& path, sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) {
        fail(path, "inserting", db);
    }
    // The statement must be reset before it takes new bindings; without this, binding the second
    // row would fail.
    sqlite3_reset(statement);
}

}  // namespace

void WriteBgi(const std::string& path, const std::vector<BgiRow>& rows, const std::optional<BgiMetadata>& metadata) {
    // Without the removal, CREATE TABLE would fail on an index that already has a Variant table.
    // Having no file to remove is fine, so the result goes untested.
    std::remove(path.c_str());
    DbHandle db = open(path);
    // A test index needs no crash safety; skipping the journal keeps large
    // indexes quick to write.
    exec(path, db.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
    exec(path, db.get(),
         "CREATE TABLE Variant (chromosome TEXT, position INTEGER, rsid TEXT, "
         "number_of_alleles INTEGER, allele1 TEXT, allele2 TEXT, file_start_position INTEGER, "
         "size_in_bytes INTEGER)");
    // One transaction covers all the inserts; otherwise each row would be committed on its own,
    // which is far slower for large indexes.
    exec(path, db.get(), "BEGIN TRANSACTION");
    {
        StatementHandle insert = prepare(path, db.get(),
                                         "INSERT INTO Variant (chromosome, position, rsid, number_of_alleles, "
                                         "allele1, allele2, file_start_position, size_in_bytes) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        for (const BgiRow& row : rows) {
            bind_text(path, db.get(), insert.get(), 1, row.chromosome);
            bind_int(path, db.get(), insert.get(), 2, row.position);
            bind_text(path, db.get(), insert.get(), 3, row.rsid);
            bind_int(path, db.get(), insert.get(), 4, row.number_of_alleles);
            bind_text(path, db.get(), insert.get(), 5, row.allele1);
            bind_text(path, db.get(), insert.get(), 6, row.allele2);
            bind_int(path, db.get(), insert.get(), 7, row.file_start_position);
            bind_int(path, db.get(), insert.get(), 8, row.size_in_bytes);
            run(path, db.get(), insert.get());
        }
    }
    if (metadata) {
        exec(path, db.get(),
             "CREATE TABLE Metadata (filename TEXT, file_size INTEGER, "
             "last_write_time INTEGER, first_1000_bytes BLOB, index_creation_time INTEGER)");
        StatementHandle insert = prepare(path, db.get(),
                                         "INSERT INTO Metadata (filename, file_size, last_write_time, "
                                         "first_1000_bytes, index_creation_time) VALUES (?, ?, ?, ?, ?)");
        static const uint8_t nothing = 0;  // a null pointer would bind NULL, not an empty blob
        const std::vector<uint8_t>& bytes = metadata->first_1000_bytes;
        bind_text(path, db.get(), insert.get(), 1, metadata->filename);
        bind_int(path, db.get(), insert.get(), 2, metadata->file_size);
        bind_int(path, db.get(), insert.get(), 3, metadata->last_write_time);
        if (sqlite3_bind_blob(insert.get(), 4, bytes.empty() ? &nothing : bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            fail(path, "binding", db.get());
        }
        bind_int(path, db.get(), insert.get(), 5, metadata->index_creation_time);
        run(path, db.get(), insert.get());
    }
    exec(path, db.get(), "COMMIT");
    // release() keeps the deleter from closing a second time, and the explicit call lets a close
    // error reach the caller, which the deleter would ignore.
    if (sqlite3_close(db.release()) != SQLITE_OK) {
        throw std::runtime_error("bgiwrite: closing failed for \"" + path + "\"");
    }
}

void ExecSql(const std::string& path, const std::string& sql) {
    DbHandle db = open(path);
    // Statements run in order up to the first that fails; earlier ones stay in effect unless the
    // script opened a transaction around them. Rows from a SELECT are discarded.
    exec(path, db.get(), sql);
}

}  // namespace bgiwrite
