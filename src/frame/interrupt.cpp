/*
 * Reads R_ToplevelExec's FALSE, meaning the check jumped, as an interrupt.
 */
#include "frame/interrupt.h"

#include <Rinternals.h>

namespace {
void checkInterrupt(void*) { R_CheckUserInterrupt(); }
}  // namespace

bool interruptPending() { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }
