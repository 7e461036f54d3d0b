// libFuzzer entry point of fuzz_companion: runs FuzzCompanion and aborts on a
// violation, so that the fuzzer keeps the input as a crash. The readers have no
// processor-dependent loops, so the input chooses no feature level.
#include <cstdio>
#include <cstdlib>

#include "../harness/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (tarvex_fuzz::FuzzCompanion(data, size)) {
    std::fprintf(stderr, "fuzz_companion violation: %s\n", tarvex_fuzz::FuzzViolation().c_str());
    std::abort();
  }
  return 0;
}
