// tarvex-bgen-write: writes a BGEN file, and its ".bgi" index, from the text
// description on standard input (see bgen_write_text.cpp for its lines).
//
// Usage: tarvex-bgen-write OUTPUT_PATH < description
//
// Errors are printed on standard error and the program exits with status 1.
#include <exception>
#include <iostream>

#include "writers/bgen/bgen_write_text.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tarvex-bgen-write OUTPUT_PATH < description\n";
        return 1;
    }
    try {
        bgenwrite::WriteFromDescription(argv[1], std::cin);
    } catch (const std::exception& e) {
        std::cerr << "tarvex-bgen-write: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
