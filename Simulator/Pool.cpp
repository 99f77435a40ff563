/*
 * Serves pool requests from the host heap and keeps each live block in a map keyed by address.
 * That map tells a valid free from a bad one, and the destructor releases whatever is left in it.
 */
#include "Pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sbsim {

Pool::~Pool() {
  for (auto &[pointer, allocation] : live_) {
    std::free(const_cast<void *>(pointer));
  }
}

static bool IsValidPoolType(EFI_MEMORY_TYPE type) {
  uint32_t value = type;
  return value < EfiMaxMemoryType || value >= 0x70000000u;
}

EFI_STATUS Pool::Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer) {
  if (buffer == nullptr || !IsValidPoolType(type) || type == EfiConventionalMemory ||
      type == EfiPersistentMemory) {
    return EFI_INVALID_PARAMETER;
  }
  // Requests rejected above take no number, but an injected failure does: after 3 counted
  // allocations, FailAllocation(2) fails number 5.
  allocations_++;
  if (injected_ && allocations_ == injected_->sequence) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Zero bytes still get a distinct address to serve as map key.
  void *memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(memory, kPoison, size);
  live_[memory] = Allocation{type, size, allocations_};
  *buffer = memory;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::Free(void *buffer) {
  // Looked up first, so a null, foreign or already freed pointer never reaches std::free.
  auto found = live_.find(buffer);
  if (found == live_.end()) {
    badFrees_++;
    char text[96];
    std::snprintf(text, sizeof text, "bad free: FreePool(%p) of memory that is not a live pool allocation", buffer);
    recorder_.AddFault(clock_.Now(), FaultKind::BadFree, text, reinterpret_cast<uintptr_t>(buffer));
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  live_.erase(found);
  return EFI_SUCCESS;
}

size_t Pool::LiveBytes() const {
  size_t bytes = 0;
  for (const auto &[pointer, allocation] : live_) {
    bytes += allocation.size;
  }
  return bytes;
}

}  // namespace sbsim
