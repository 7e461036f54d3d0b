/*
 * Converts between plain file paths and the URI names under which SQLite opens databases. A path
 * is first made absolute, then encoded by file_uri; database_path goes the other way, for error
 * messages. The functions share no state and work on bytes, without checking that a file exists.
 */
#include "db/file_uri.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#define TARVEX_GETCWD _getcwd
#else
#include <unistd.h>
#define TARVEX_GETCWD getcwd
#endif

namespace db {

namespace {

bool is_kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/' || c == ':';
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool is_absolute(const std::string& path) {
    if (!path.empty() && is_separator(path[0])) {
        return true;
    }
#ifdef _WIN32
    // "C:/x" and "C:\x"; a bare "C:x" is relative to the drive's directory.
    return path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
#else
    return false;  // "C:/x" is the file x in a directory named "C:"
#endif
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string file_uri(const std::string& path, const std::string& parameters) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    if (!path.empty() && path[0] == '/') {
        uri += "//";  // empty authority; the path keeps its own leading "/"
    } else if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) {
        uri += "///";  // a drive letter goes after an empty authority and a "/"
    }
    for (char ch : path) {
        // Plain char may be signed: without the cast, byte 0xE9 could be negative and c >> 4 would
        // index before the table. As unsigned it gives 14 and 9, hence "%E9".
        const unsigned char c = static_cast<unsigned char>(ch);
        if (is_kept(c)) {
            uri += ch;
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    if (!parameters.empty()) {
        uri += '?';
        uri += parameters;
    }
    return uri;
}

std::string absolute_path(const std::string& path) {
    if (path.empty() || is_absolute(path)) {
        return path;
    }
    std::vector<char> buffer(256);
    // ERANGE means that the buffer was too small, so it doubles (256, 512, ...) until the
    // directory fits; other errors end the loop by throwing.
    while (TARVEX_GETCWD(buffer.data(), static_cast<int>(buffer.size())) == nullptr) {
        if (errno != ERANGE) {
            throw std::system_error(errno, std::generic_category(), "cannot read the working directory");
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string absolute(buffer.data());
    // The root directory already ends in a separator: "/" and "x" must give "/x", not "//x".
    if (absolute.empty() || !is_separator(absolute.back())) {
        absolute += '/';
    }
    return absolute + path;
}

std::string database_path(const std::string& name) {
    if (name.compare(0, 5, "file:") != 0) {
        return name;
    }
    // file_uri encodes "?" and "#" inside paths, so the first bare one marks the end of the path.
    const std::size_t end = name.find_first_of("?#", 5);
    std::string rest = name.substr(5, end == std::string::npos ? std::string::npos : end - 5);
    if (rest.compare(0, 2, "//") == 0) {
        const std::size_t slash = rest.find('/', 2);  // the authority ends at the path's "/"
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // An escape needs two hex digits after the "%": "%20" gives 2 * 16 + 0 = 32, a space. A
        // cut or malformed one, such as "%2" at the end or "%zz", is copied as it stands.
        const int high = i + 2 < rest.size() && rest[i] == '%' ? hex_value(rest[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(rest[i + 2]) : -1;
        if (low >= 0) {
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

}  // namespace db
