// Runs a routine's C++ work so that no exception and no R error crosses the
// other's frames: the work runs first, free of R allocation that could jump
// out of it, and a failure comes back as the routine's result, a string of
// class "corvaneFailure" (with the attribute kind "file", "input" or "data"),
// which the R caller raises as the host raises its own.
#ifndef TARVEX_ROUTINES_CALL_GUARD_H
#define TARVEX_ROUTINES_CALL_GUARD_H

#include <string>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

// The text and kind ("file", "input", "data" or "" for none) of a failure.
struct RoutineFailure {
  std::string text;
  const char* kind = "";
};

// Keeps the exception being handled in `out`; never throws.
void keepRoutineFailure(RoutineFailure& out, const char* kind) noexcept;

template <class Work>
bool routineGuarded(RoutineFailure& out, const char* kind, Work&& work) noexcept {
  try {
    work();
    return true;
  } catch (...) {
    keepRoutineFailure(out, kind);
  }
  return false;
}

// `failure` as a .Call result for the R caller to raise.
SEXP routineFailure(const RoutineFailure& failure);

// The string element 0 of `x`, or a failure of kind "input" when `x` is not one string.
bool oneString(SEXP x, const char* what, std::string& out, RoutineFailure& failure);

#endif
