/*
 * Builds a "file:" URI from a path by choosing the slashes in front, percent-encoding byte by byte
 * and appending the parameters.
 */
#include "db/FileUri.hpp"

namespace db {

namespace {

// "?", "#" and "%" are not kept, since inside a path they would be read as URI syntax.
bool is_kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/' || c == ':';
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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
        // Unsigned, so that bytes above 127 cannot give a negative table index.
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

}  // namespace db
