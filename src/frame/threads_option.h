// The number of threads a source decodes on: options(tarvex.threads = k), or,
// when that option is not set, the environment variable TARVEX_THREADS;
// 1 when neither is. Read on the R thread when a source is set up.
#ifndef TARVEX_FRAME_THREADS_OPTION_H
#define TARVEX_FRAME_THREADS_OPTION_H

// The largest thread count a source takes.
constexpr unsigned kMaxThreads = 256;

// The setting as a count from 1 to kMaxThreads. Throws std::runtime_error
// "<sourceName>: tarvex.threads must be a whole number from 1 to 256, not
// <what was given>: ..." (or "TARVEX_THREADS must ...") for anything else.
// Uses only R calls that cannot raise an R error.
unsigned ReadThreadsOption(const char* sourceName);

#endif
