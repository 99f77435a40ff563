// Boot-service pool: every allocation tracked by memory type and size, so that
// leaks and bad frees show. Fresh memory is filled with a poison byte, as pool
// the firmware hands out holds whatever was there before.
//
// Blocks come from the pool's own reserved address range, apart from the host's
// heap, so that memory the image is allowed to write is known by its address
// (the firmware image's processor writes host memory only there and on the
// host stack) and a wild write into pool cannot reach the host's allocator.
//
// Misuse is caught without a sanitizer: each block lies between two guard
// areas, checked when it is freed and by Audit; a freed block is poisoned and
// held back (the quarantine) before its memory goes back, so that a write to it
// after the free is found when it leaves the quarantine or at Audit. A free of
// a block that is already free is a bad free that names the block. Each finding
// is a fault that names the block's allocation: the call into the image that
// made it and the virtual time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Core/MemoryRange.h"
#include "Core/Recorder.h"
#include <Uefi/UefiBaseType.h>

namespace sbsim {

struct Allocation {
  EFI_MEMORY_TYPE type;
  size_t size;
  uint64_t sequence;  // 1 for the run's first allocation
  TimeNs time = 0;    // when it was made
  uint64_t call = 0;  // the call into the image that made it, from 1; 0: outside any call
};

class Pool {
 public:
  static constexpr uint8_t kPoison = 0xAF;       // fresh memory
  static constexpr uint8_t kGuard = 0xFD;        // the areas around a block
  static constexpr uint8_t kFreedPoison = 0xDF;  // a block in the quarantine
  static constexpr size_t kGuardBytes = 64;
  // The quarantine holds this many freed blocks, or this many bytes of them, at most.
  static constexpr size_t kQuarantineBlocks = 256;
  static constexpr size_t kQuarantineBytes = 4 * 1024 * 1024;

  // What a machine has of memory unless it says otherwise.
  static constexpr size_t kDefaultMemoryBytes = size_t{1} << 30;

  // memoryBytes: the machine's memory, all that its blocks and their guards may
  // take; its address space is reserved at the first allocation.
  Pool(Recorder &recorder, const Clock &clock, size_t memoryBytes = kDefaultMemoryBytes)
      : recorder_(recorder), clock_(clock), memoryBytes_(memoryBytes) {}
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // The call into the image that allocations are made by from now on.
  void SetCall(uint64_t call) { call_ = call; }

  EFI_STATUS Allocate(EFI_MEMORY_TYPE type, size_t size, void **buffer);
  EFI_STATUS Free(void *buffer);
  // Checks the guards of every live block and the poison of every block in the
  // quarantine, recording what was overwritten (each block once), as at the
  // end of a run.
  void Audit();

  // The address range blocks are carved from, [begin, end); empty before the first allocation.
  std::pair<uintptr_t, uintptr_t> Arena() const;
  // The part of it that is committed, readable and writable, [begin, end); it only grows.
  MemoryRange Committed() const;

  // The part of the range carved so far: every block, live or freed, with its guards.
  std::pair<uintptr_t, uintptr_t> Used() const {
    auto begin = reinterpret_cast<uintptr_t>(arena_);
    return {begin, begin + arenaUsed_};
  }

  using LiveBlock = std::map<const void *, Allocation>::value_type;
  const std::map<const void *, Allocation> &Live() const { return live_; }
  // The live block that address lies in (its start and allocation), or nullptr.
  const LiveBlock *BlockHolding(const void *address) const;
  size_t LiveBytes() const;
  uint64_t BadFrees() const { return badFrees_; }
  uint64_t AllocationCount() const { return allocations_; }
  // Room for an out-parameter of a call the machine makes into the image (a
  // protocol member that writes its result through a pointer), so that it is
  // never on the host's stack: size bytes, at most kOutParameterBytes, in the
  // arena between guards like a block but no allocation of the run, the same
  // place each time. Null when the machine has no pool memory.
  static constexpr size_t kOutParameterBytes = 16;
  void *OutParameter(size_t size);
  // After that call: a write beside the out-parameter is recorded as pool
  // corruption naming what the out-parameter is for.
  void CheckOutParameter(const std::string &what);
  // Reserves the address space for the machine's memory unless it is; false
  // when it cannot be, and every allocation then fails.
  bool Reserve();
  size_t MemoryBytes() const { return memoryBytes_; }

 private:
  struct Freed {
    const void *block;
    Allocation allocation;
    TimeNs freedAt;
  };

  void CheckGuards(const void *block, const Allocation &allocation);
  void CheckFreed(const Freed &freed);
  uint8_t *Carve(size_t bytes);
  void Release(const void *block, size_t size);
  std::string Origin(const void *block, const Allocation &allocation) const;

  Recorder &recorder_;
  const Clock &clock_;
  size_t memoryBytes_;
  bool reservationFailed_ = false;
  uint8_t *arena_ = nullptr;  // memoryBytes_ reserved inaccessible, made read-write as it is used
  size_t arenaUsed_ = 0;
  size_t arenaUsable_ = 0;
  uint8_t *outParameterArea_ = nullptr;  // carved at its first use
  size_t outParameterSize_ = 0;
  std::map<const void *, Allocation> live_;
  std::deque<Freed> quarantine_;
  size_t quarantineBytes_ = 0;
  uint64_t allocations_ = 0;
  uint64_t call_ = 0;
  uint64_t badFrees_ = 0;
};

}  // namespace sbsim
