// Reading the host's settings from R values, and making R strings, for the
// entry points of a data source (source.cpp).
#ifndef CORVANE_R_VALUES_H
#define CORVANE_R_VALUES_H

#include "corvane.h"

#include <string>
#include <vector>

// Raises `text` as a corvaneInputError of the R function that made the .Call.
// Only for use before any C++ object of the call exists: R's error unwinds
// with longjmp.
[[noreturn]] void raiseInputError(const char* text);

// Whether `text` can become an R string: no zero byte, and a length R can hold.
bool storable(const std::string& text);

// `text` as an R string (CHARSXP); only for strings that are storable().
SEXP charOf(const std::string& text);

// The string `text` as held by R, reusing `last` when it holds the same
// bytes: a scan's checkpoints repeat from row to row (chromosome, alleles),
// and R would otherwise hash and look up each one again.
SEXP charReusing(const std::string& text, SEXP last);

// The n strings from `first` as an R character vector; each must be storable().
SEXP strings(const std::string* first, size_t n);

// Every element of the character vector `x`.
std::vector<std::string> stringsOf(SEXP x);

// Element i of the integer or double vector `x` shown in a message, as R
// would print it closely enough.
std::string shown(SEXP x, R_xlen_t i);

// Element i of the integer or double vector `x` as a whole number from 0 to
// `largest`, or false when it is not one (NA, NaN, negative, fractional, too large).
bool wholeNumber(SEXP x, R_xlen_t i, int largest, int* out);

bool isNumber(SEXP x);

// One count of the host's settings (rowCount, columns): a single whole number
// from 0. Throws LoadDataError (input) "<sourceName>: <name> must be one whole
// number from 0 to 2147483647, not <what was given>".
int countSetting(SEXP x, const char* name, const std::string& sourceName);

// A name setting (sourceName, dataLabel): one string, neither NA nor empty.
bool isName(SEXP x);

#endif
