// What a file that a provider could not open looks like instead, told from
// its first bytes, and the files beside a path that does not exist: the first
// clause of an opening error, so that a user who gave the wrong file reads
// what it is. Free of R; used only after an opening has failed.
#ifndef TARVEX_FRAME_FILE_KIND_H
#define TARVEX_FRAME_FILE_KIND_H

#include <string>

// For a genotype file that could not be opened as a `wanted` file ("PGEN",
// "BGEN"):
//  - a path that does not exist and has no extension (a PLINK prefix): the
//    files named the path plus a genotype or companion extension that do
//    exist, "x does not exist, but x.bed, x.bim and x.fam lie beside it: give
//    the genotype file's whole name";
//  - a file that exists: "x is a .bgi index (an SQLite database), not a BGEN
//    file", "x looks like a VCF file, ...", "x is gzip-compressed ...", "x is
//    a BGEN file ...", "x is a PGEN or .bed file ...", "x is a text file ...".
// Empty when there is nothing to add (the file may be of the wanted kind).
std::string OtherFileClause(const std::string& path, const char* wanted);

#endif
