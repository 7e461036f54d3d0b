// The text description that tarvex-bgen-write and the R tests write BGEN
// files (and their .bgi indexes) from; its lines are listed in
// bgen_write_text.cpp.
#ifndef BGENWRITE_BGEN_WRITE_TEXT_H
#define BGENWRITE_BGEN_WRITE_TEXT_H

#include <istream>
#include <string>

namespace bgenwrite {

// Reads the whole description and writes the BGEN file it describes to
// `path` (and, unless it says "index 0", its index to path + ".bgi").
// Throws std::runtime_error, naming the line, for a description it cannot follow.
void WriteFromDescription(const std::string& path, std::istream& description);

}  // namespace bgenwrite

#endif
