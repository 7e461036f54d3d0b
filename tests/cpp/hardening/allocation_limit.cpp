// In this test program a single allocation above kAllocationLimit fails as if
// memory had run out. The harness functions report that as a violation, so
// an input that makes a library allocate by a damaged length fails its test
// at once instead of taking the machine's memory.
#include <cstdlib>
#include <new>

namespace {

// Far above what any fixture or kept input needs (a few megabytes at most).
constexpr std::size_t kAllocationLimit = std::size_t{256} << 20;

void* Allocate(std::size_t size) {
  if (size > kAllocationLimit) return nullptr;
  return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
