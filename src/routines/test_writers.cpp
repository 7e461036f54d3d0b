// The project's PGEN, BGEN and .bgi writers, compiled into the package so that
// its tests and examples make their files from the installed package alone.
// Internal: the R functions that call these are not exported.
#include <sstream>
#include <string>

#include "writers/bgen/bgen_write_text.h"
#include "writers/bgi/bgi_writer.hpp"
#include "writers/pgen/pgen_write_text.h"
#include "routines/call_guard.h"
#include "routines/routines.h"

namespace {

// Runs `write(path, text)` with the two strings of the call; NULL when it wrote.
template <class Write>
SEXP writeWith(SEXP path, SEXP text, Write&& write) {
  RoutineFailure failure;
  std::string p, t;
  if (!oneString(path, "path", p, failure) || !oneString(text, "description", t, failure)) {
    return routineFailure(failure);
  }
  if (!routineGuarded(failure, "input", [&] { write(p, t); })) return routineFailure(failure);
  return R_NilValue;
}

}  // namespace

extern "C" SEXP tarvex_write_pgen(SEXP path, SEXP description) {
  return writeWith(path, description, [](const std::string& p, const std::string& t) {
    std::istringstream in(t);
    pgenwrite::WriteFromDescription(p, in);
  });
}

extern "C" SEXP tarvex_write_bgen(SEXP path, SEXP description) {
  return writeWith(path, description, [](const std::string& p, const std::string& t) {
    std::istringstream in(t);
    bgenwrite::WriteFromDescription(p, in);
  });
}

extern "C" SEXP tarvex_exec_bgi(SEXP path, SEXP sql) {
  return writeWith(path, sql, [](const std::string& p, const std::string& t) { bgiwrite::ExecSql(p, t); });
}
