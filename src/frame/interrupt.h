// Whether the user has asked R to stop (Ctrl-C), checked without letting R's
// long jump cross C++ frames.
#ifndef TARVEX_FRAME_INTERRUPT_H
#define TARVEX_FRAME_INTERRUPT_H

// True when an interrupt is pending. R's own check would jump out of the
// caller; this one runs it at top level and only reports it, so the caller can
// unwind with an exception and release what it holds. Call it from the R
// thread only.
bool interruptPending();

#endif
