// SQLite "file:" URIs built from plain paths, and the way back.
#ifndef DB_FILE_URI_HPP
#define DB_FILE_URI_HPP

#include <string>

namespace db {

// Returns "file:" + `path` percent-encoded + "?" + `parameters` (no "?" when
// `parameters` is empty). Every byte but letters, digits, "-._~/:" is encoded,
// so no path can add parameters or end the name early; an absolute path gets
// an empty authority so that a leading "//" is not read as a host. SQLite
// reads a relative path after "file:" from the root, so callers pass absolute
// paths (see absolute_path). `path` must not contain a zero byte (SQLite
// would cut the name there).
std::string file_uri(const std::string& path, const std::string& parameters);

// `path` made absolute against the working directory; an absolute path (or an
// empty one) is returned unchanged. Raises std::system_error when the working
// directory cannot be read.
std::string absolute_path(const std::string& path);

// The file path inside a name that file_uri built ("file:" URI: authority and
// parameters dropped, percent-escapes decoded); any other name unchanged. For
// messages: it names the database file that a connection opened.
std::string database_path(const std::string& name);

}  // namespace db

#endif
