// tarvex-bgi-exec: runs an SQL script, read from standard input, on a ".bgi"
// index (created when missing), so that R tests can damage or extend the
// indexes that the BGEN writer makes.
//
// Usage: tarvex-bgi-exec INDEX_PATH < script.sql
//
// Errors are printed on standard error and the program exits with status 1.
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "writers/bgi/bgi_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tarvex-bgi-exec INDEX_PATH < script.sql\n";
        return 1;
    }
    const std::string script((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    try {
        bgiwrite::ExecSql(argv[1], script);
    } catch (const std::exception& error) {
        std::cerr << "tarvex-bgi-exec: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
