// Boot-services pool: every allocation tracked by memory type and size, so that
// leaks and bad frees show. Fresh memory is filled with a poison byte, as pool
// the firmware hands out holds whatever was there before.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "Recorder.h"
#include <Uefi/UefiBaseType.h>

namespace sbsim {

struct Allocation {
  EFI_MEMORY_TYPE type;
  size_t size;
  uint64_t sequence;  // 1 for the run's first allocation
};

class Pool {
 public:
  static constexpr uint8_t kPoison = 0xAF;

  Pool(Recorder &recorder, const Clock &clock) : recorder_(recorder), clock_(clock) {}
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // The Nth allocation from now on (1 = the next one) fails with EFI_OUT_OF_RESOURCES.
  void FailAllocation(uint64_t nth) { injected_ = InjectedFailure{nth, allocations_ + nth}; }
  // The allocation set to fail: the N the rule named, and its sequence number.
  struct InjectedFailure {
    uint64_t nth, sequence;
  };
  std::optional<InjectedFailure> Injected() const { return injected_; }

  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer);
  EFI_STATUS Free(void *buffer);

  const std::map<const void *, Allocation> &Live() const { return live_; }
  size_t LiveBytes() const;
  uint64_t BadFrees() const { return badFrees_; }
  uint64_t AllocationCount() const { return allocations_; }

 private:
  Recorder &recorder_;
  const Clock &clock_;
  std::map<const void *, Allocation> live_;
  uint64_t allocations_ = 0;
  std::optional<InjectedFailure> injected_;
  uint64_t badFrees_ = 0;
};

}  // namespace sbsim
