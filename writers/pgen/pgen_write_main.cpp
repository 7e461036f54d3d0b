// tarvex-pgen-write: writes a small PGEN or PLINK 1 .bed file from the text
// description on standard input (see pgen_write_text.cpp for its statements).
//
// Usage: tarvex-pgen-write OUTPUT_PATH < description
//
// On any error the tool prints a message to stderr and exits with status 1.
#include <exception>
#include <iostream>

#include "writers/pgen/pgen_write_text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tarvex-pgen-write OUTPUT_PATH < description\n";
    return 1;
  }
  try {
    pgenwrite::WriteFromDescription(argv[1], std::cin);
  } catch (const std::exception& e) {
    std::cerr << "tarvex-pgen-write: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
