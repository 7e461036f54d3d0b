// The text description that tarvex-pgen-write and the R tests write PGEN and
// PLINK 1 .bed files from (its statements are listed in pgen_write_text.cpp).
#ifndef PGENWRITE_PGEN_WRITE_TEXT_H
#define PGENWRITE_PGEN_WRITE_TEXT_H

#include <istream>
#include <string>

namespace pgenwrite {

// Reads the whole description and writes the file it describes to `path`.
// Throws std::runtime_error, naming the line, for a description it cannot
// follow, and for a file it cannot write; nothing is written then.
void WriteFromDescription(const std::string& path, std::istream& description);

}  // namespace pgenwrite

#endif
