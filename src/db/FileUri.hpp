// SQLite "file:" URIs built from plain paths.
#ifndef DB_FILEURI_HPP
#define DB_FILEURI_HPP

#include <string>

namespace db {

// Returns "file:" + `path` percent-encoded + "?" + `parameters` (no "?" when
// `parameters` is empty). Every byte but letters, digits, "-._~/:" is encoded,
// so no path can add parameters or end the name early; an absolute path gets
// an empty authority so that a leading "//" is not read as a host. `path`
// must not contain a zero byte (SQLite would cut the name there).
std::string file_uri(const std::string& path, const std::string& parameters);

}  // namespace db

#endif
