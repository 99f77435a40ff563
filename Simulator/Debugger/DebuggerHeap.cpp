// The debugger's own heap, apart from the run's, so that replays allocate alike.
#include "Debugger/DebuggerHeap.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace sbsim {
namespace {

// Reserved, not committed: pages are backed only once written.
constexpr size_t kRegionBytes = size_t{1} << 30;

uint8_t *gRegion = nullptr;
size_t gUsed = 0;
thread_local bool tInScope = false;

void *Allocate(size_t size) {
  size = (size + 15) & ~size_t{15};
  if (gRegion == nullptr || gUsed + size > kRegionBytes) {
    return nullptr;
  }
  void *block = gRegion + gUsed;
  gUsed += size;
  return block;
}

bool Owns(void *block) {
  auto *at = static_cast<uint8_t *>(block);
  return gRegion != nullptr && at >= gRegion && at < gRegion + kRegionBytes;
}

}  // namespace

void DebuggerHeap::Reserve() {
  if (gRegion == nullptr) {
    void *region = mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    gRegion = region == MAP_FAILED ? nullptr : static_cast<uint8_t *>(region);
  }
}

DebuggerHeap::Scope::Scope() : outer_(!tInScope) { tInScope = true; }
DebuggerHeap::Scope::~Scope() {
  if (outer_) {
    tInScope = false;
  }
}

}  // namespace sbsim

// Blocks of the region are never freed: a debugging session allocates little.
// Both plain forms are replaced, so that whatever either allocates the
// replaced delete frees the same way.
void *operator new(size_t size, const std::nothrow_t &) noexcept {
  if (sbsim::tInScope) {
    if (void *block = sbsim::Allocate(size)) {
      return block;
    }
  }
  return std::malloc(size == 0 ? 1 : size);
}

void *operator new(size_t size) {
  if (void *block = operator new(size, std::nothrow)) {
    return block;
  }
  throw std::bad_alloc();
}

void operator delete(void *block) noexcept {
  if (!sbsim::Owns(block)) {
    std::free(block);
  }
}

// The program's allocator, where it takes the block's size back with it
// (jemalloc), frees without looking the size up; elsewhere nothing.
extern "C" void sdallocx(void *block, size_t size, int flags) __attribute__((weak));

// A block of new(size) comes back with that size; new(0) took one byte.
void operator delete(void *block, size_t size) noexcept {
  if (sdallocx != nullptr && block != nullptr && size != 0 && !sbsim::Owns(block)) {
    sdallocx(block, size, 0);
    return;
  }
  operator delete(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept { operator delete(block); }
