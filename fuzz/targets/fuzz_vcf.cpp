// libFuzzer entry point of fuzz_vcf: runs FuzzVcf and aborts on a violation, so
// that the fuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>

#include "../harness/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvex_fuzz::LimitCpuFeaturesByInput(data, size);
  if (tarvex_fuzz::FuzzVcf(data, size)) {
    std::fprintf(stderr, "fuzz_vcf violation: %s\n", tarvex_fuzz::FuzzViolation().c_str());
    std::abort();
  }
  return 0;
}
