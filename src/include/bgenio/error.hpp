// The error type of the BGEN reading library.
#ifndef BGENIO_ERROR_HPP
#define BGENIO_ERROR_HPP

#include <exception>
#include <string>

namespace bgenio {

// Raised for malformed or truncated BGEN content. `message` says what is
// wrong, with the file's name in front when raised through a View; `reason`
// is the same text without the file's name, for callers that word the file
// themselves. `source_file` and `source_line` name the check that raised it.
// what() returns `message`.
struct BGenError : public virtual std::exception {
    BGenError(std::string message_, const char* source_file_, int source_line_)
        : message(std::move(message_)), reason(message), source_file(source_file_), source_line(source_line_) {}

    const char* what() const noexcept override {
        return message.empty() ? "BGenError" : message.c_str();
    }

    std::string message;
    std::string reason;
    std::string source_file;
    int source_line;
};

}  // namespace bgenio

// Raises a BGenError carrying `message` and the place of the check.
#define BGENIO_THROW(message) throw ::bgenio::BGenError((message), __FILE__, __LINE__)

#endif
