// One guarded step of the BGEN and .bgi harnesses: the reading libraries'
// own refusals are the expected outcome of a damaged input, while running out
// of memory or asking for an impossible length means a length field was
// trusted, which is a violation.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>

#include "bgenio/error.hpp"
#include "db/error.hpp"
#include "harness_state.h"

namespace tarvex_fuzz {

// Returns what `step` returns. A BGenError or db::Error from it calls
// `refused` and gives 0; std::bad_alloc and std::length_error give a
// violation that names `what` (for example "reading a BGEN file") and the
// input's `size`. Anything else propagates, as no library raises it.
template <typename Step, typename Refused>
[[nodiscard]] int GuardBgenStep(const char* what, size_t size, Step&& step, Refused&& refused) {
  try {
    return step();
  } catch (const bgenio::BGenError&) {
    refused();
    return 0;
  } catch (const db::Error&) {
    refused();
    return 0;
  } catch (const std::bad_alloc&) {
    return Violation("%s of %zu bytes ran out of memory", what, size);
  } catch (const std::length_error&) {
    return Violation("%s of %zu bytes asked for an impossible length", what, size);
  }
}

}  // namespace tarvex_fuzz
