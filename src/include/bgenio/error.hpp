// The error type of the BGEN reading library: every failure of the library,
// its index query included, is raised as a BGenError. Errors of the database
// wrapper (db::Error) pass through the index query unchanged, and running out
// of memory raises std::bad_alloc, as any allocation does.
#ifndef BGENIO_ERROR_HPP
#define BGENIO_ERROR_HPP

#include <exception>
#include <string>
#include <utility>

namespace bgenio {

// What kind of failure a BGenError reports.
enum class ErrorKind {
    cannot_open,    // a BGEN or index file that cannot be opened, or is no regular file
    malformed,      // content that breaks the format or contradicts itself, or ends early
    unsupported,    // content this library does not read: layouts 0 and 3 to 15, compression 3
    improper_call,  // a call outside its contract: a negative first row, a variant past the selection
    interrupted     // the caller's interrupt check stopped an index query
};

// `message` says what is wrong, with the file's name in front when raised
// through a View; `reason` is the same text without the View's naming of the
// file, for callers that word the file themselves (a reason may still name
// it, as the opening errors do). `source_file` and `source_line` name the
// check that raised it. what() returns `message`.
struct BGenError : public virtual std::exception {
    BGenError(ErrorKind kind_, std::string message_, const char* source_file_, int source_line_)
        : kind(kind_),
          message(std::move(message_)),
          reason(message),
          source_file(source_file_),
          source_line(source_line_) {}

    const char* what() const noexcept override { return message.empty() ? "BGenError" : message.c_str(); }

    ErrorKind kind;
    std::string message;
    std::string reason;
    std::string source_file;
    int source_line;
    // The file the error is about, when the library knows it (a View's file,
    // an index query's database), and whether `reason` names that file
    // itself, as the opening errors do: a caller words the file once from
    // these, without reading the text.
    std::string file;
    bool reason_names_file = false;
};

}  // namespace bgenio

// Raises a BGenError of ErrorKind `kind` (an enumerator name) carrying
// `message` and the place of the check.
#define BGENIO_THROW(kind, message) throw ::bgenio::BGenError(::bgenio::ErrorKind::kind, (message), __FILE__, __LINE__)

// The same for an error about `path` whose message names that file itself.
#define BGENIO_THROW_NAMING(kind, path, message)                                                   \
    do {                                                                                           \
        ::bgenio::BGenError named_error_(::bgenio::ErrorKind::kind, (message), __FILE__, __LINE__); \
        named_error_.file = (path);                                                                \
        named_error_.reason_names_file = true;                                                     \
        throw named_error_;                                                                        \
    } while (0)

#endif
