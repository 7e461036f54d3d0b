// How the host's entry points hand a failure back to R.
//
// R errors unwind with longjmp, which skips C++ destructors. Every entry point
// therefore runs its C++ work inside `guarded`, which keeps the message and its
// kind here, outside any C++ frame; the entry point then returns failure() to
// its R wrapper, which raises the R error (a condition of class corvaneError,
// and corvaneFileError, corvaneInputError or corvaneDataError by the kind) once
// every C++ frame has unwound. R runs one call at a time on its thread, so one
// pending failure serves all.
#ifndef CORVANE_FAILURE_H
#define CORVANE_FAILURE_H

#include "corvane.h"

#include <exception>
#include <string>

struct PendingFailure {
  std::string text;
  LoadDataErrorKind kind = LoadDataUnclassified;
};

PendingFailure& pendingFailure();

// Keeps the exception being handled as the pending failure; never throws.
void keepCurrentException() noexcept;

// Runs `work`; false, with the failure pending, when it threw.
template <class Work>
bool guarded(Work&& work) noexcept {
  try {
    work();
    return true;
  } catch (...) {
    keepCurrentException();
  }
  return false;
}

// The pending failure as the result of a .Call: a string of class
// "corvaneFailure" (with its kind as the attribute "kind": "file", "input" or
// "data", when it has one) that the R wrapper raises with stop(), whole,
// without the length limit that R puts on messages raised from C.
SEXP failure();

// Makes `text` (of `kind`) the pending failure and returns it as failure() does.
SEXP failure(const std::string& text, LoadDataErrorKind kind);

#endif
