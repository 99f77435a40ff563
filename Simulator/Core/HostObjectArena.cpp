// The host-object arena: fixed slots in one range that stays mapped for the process's life.
#include "Core/HostObjectArena.h"

#include <sys/mman.h>

#include <bitset>
#include <mutex>
#include <new>

namespace sbsim {
namespace {

struct Slots {
  uint8_t *base = nullptr;
  std::bitset<HostObjectArena::kSlots> taken;
  std::mutex lock;

  Slots() {
    // Reserved without backing: a slot's pages cost memory only once written.
    void *mapping = mmap(nullptr, HostObjectArena::kSlots * HostObjectArena::kSlotBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base = mapping == MAP_FAILED ? nullptr : static_cast<uint8_t *>(mapping);
  }
  bool Holds(const void *block) const {
    auto *at = static_cast<const uint8_t *>(block);
    return base != nullptr && at >= base && at < base + HostObjectArena::kSlots * HostObjectArena::kSlotBytes;
  }
};

// Made on first use and never unmapped, so that a range mapped into an engine
// stays valid for as long as the engine lives.
Slots &TheSlots() {
  static Slots *slots = new Slots;
  return *slots;
}

}  // namespace

void *HostObjectArena::Allocate(size_t size) {
  Slots &slots = TheSlots();
  if (size <= kSlotBytes && slots.base != nullptr) {
    std::lock_guard<std::mutex> hold(slots.lock);
    for (size_t i = 0; i < kSlots; i++) {
      if (!slots.taken[i]) {
        slots.taken[i] = true;
        return slots.base + i * kSlotBytes;
      }
    }
  }
  return ::operator new(size);
}

void HostObjectArena::Free(void *block) {
  Slots &slots = TheSlots();
  if (!slots.Holds(block)) {
    ::operator delete(block);
    return;
  }
  size_t index = static_cast<size_t>(static_cast<uint8_t *>(block) - slots.base) / kSlotBytes;
  std::lock_guard<std::mutex> hold(slots.lock);
  slots.taken[index] = false;
}

std::pair<uintptr_t, uintptr_t> HostObjectArena::Range() {
  Slots &slots = TheSlots();
  auto begin = reinterpret_cast<uintptr_t>(slots.base);
  return {begin, slots.base == nullptr ? begin : begin + kSlots * kSlotBytes};
}

}  // namespace sbsim
