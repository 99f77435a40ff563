// The tracked boot-service pool: carving blocks from its arena, guards, poison, quarantine and audit.
#include "Core/Pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace sbsim {
namespace {

constexpr size_t kCommitStep = size_t{1} << 20;
constexpr size_t kBlockAlignment = 16;
constexpr size_t kPage = 4096;
// The out-parameter's area is a guard, the out-parameter, and guard to the end
// of a page: a member that writes past its out-parameter, taking it for an
// array or for a larger type, writes guard bytes, not a block of the image's.
constexpr size_t kOutParameterAreaBytes = kPage;

size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

uint8_t *Raw(const void *block) { return static_cast<uint8_t *>(const_cast<void *>(block)) - Pool::kGuardBytes; }

// The first byte of [begin, begin + size) that is not value, or null. Eight
// bytes at a time up to the word that differs: the guards checked after every
// out-parameter call are most of a page.
const uint8_t *FirstChanged(const uint8_t *begin, size_t size, uint8_t value) {
  const uint64_t pattern = uint64_t{value} * 0x0101010101010101u;
  size_t i = 0;
  for (uint64_t word; i + sizeof word <= size; i += sizeof word) {
    std::memcpy(&word, begin + i, sizeof word);
    if (word != pattern) {
      break;
    }
  }
  for (; i < size; ++i) {
    if (begin[i] != value) {
      return begin + i;
    }
  }
  return nullptr;
}

std::string Milliseconds(TimeNs ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / kNsPerMs);
  return text;
}

// A thread keeps the arena of its last machine's pool for the next one, so that
// a boot does not map, commit and unmap its pool memory again. The next pool
// carves it from the start; every block is filled when it is allocated, so
// nothing of an earlier boot shows through.
struct SpareArena {
  uint8_t *arena = nullptr;
  size_t bytes = 0;
  size_t usable = 0;
  SpareArena() = default;
  SpareArena(const SpareArena &) = delete;  // a copy would unmap the arena a second time
  SpareArena &operator=(const SpareArena &) = delete;
  ~SpareArena() {
    if (arena != nullptr) {
      munmap(arena, bytes);
    }
  }
};
thread_local SpareArena tSpareArena;

}  // namespace

Pool::~Pool() {
  if (arena_ == nullptr) {
    return;
  }
  if (tSpareArena.arena == nullptr) {
    tSpareArena.arena = arena_;
    tSpareArena.bytes = memoryBytes_;
    tSpareArena.usable = arenaUsable_;
  } else {
    munmap(arena_, memoryBytes_);
  }
}

std::pair<uintptr_t, uintptr_t> Pool::Arena() const {
  auto begin = reinterpret_cast<uintptr_t>(arena_);
  return {begin, arena_ == nullptr ? begin : begin + memoryBytes_};
}

MemoryRange Pool::Committed() const {
  auto begin = reinterpret_cast<uintptr_t>(arena_);
  return {begin, begin + arenaUsable_};
}

// Blocks are carved in address order and their addresses never reused, so a
// stale pointer never reaches a newer block; a released block's whole pages
// go back to the system.
// Whatever does not fit what is left of the machine's memory fails before any
// of it is committed.
bool Pool::Reserve() {
  if (arena_ == nullptr && tSpareArena.arena != nullptr && tSpareArena.bytes == memoryBytes_) {
    arena_ = std::exchange(tSpareArena.arena, nullptr);
    arenaUsable_ = std::exchange(tSpareArena.usable, 0);
  }
  if (arena_ == nullptr && !reservationFailed_) {
    void *reserved = mmap(nullptr, memoryBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    reservationFailed_ = reserved == MAP_FAILED;
    arena_ = reservationFailed_ ? nullptr : static_cast<uint8_t *>(reserved);
  }
  return arena_ != nullptr;
}

uint8_t *Pool::Carve(size_t bytes) {
  if (!Reserve() || bytes > memoryBytes_ - arenaUsed_) {
    return nullptr;
  }
  size_t needed = arenaUsed_ + AlignUp(bytes, kBlockAlignment);
  if (needed > arenaUsable_) {
    size_t usable = std::min(AlignUp(needed, kCommitStep), memoryBytes_);
    if (mprotect(arena_ + arenaUsable_, usable - arenaUsable_, PROT_READ | PROT_WRITE) != 0) {
      return nullptr;
    }
    arenaUsable_ = usable;
  }
  uint8_t *raw = arena_ + arenaUsed_;
  arenaUsed_ = needed;
  return raw;
}

void Pool::Release(const void *block, size_t size) {
  auto begin = reinterpret_cast<uintptr_t>(Raw(block));
  uintptr_t firstPage = AlignUp(begin, kPage);
  uintptr_t endPage = (begin + size + 2 * kGuardBytes) / kPage * kPage;
  if (endPage > firstPage) {
    madvise(reinterpret_cast<void *>(firstPage), endPage - firstPage, MADV_DONTNEED);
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
  allocations_++;
  if (size > SIZE_MAX - 2 * kGuardBytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint8_t *raw = Carve(size + 2 * kGuardBytes);
  if (raw == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(raw, kGuard, kGuardBytes);
  std::memset(raw + kGuardBytes, kPoison, size);
  std::memset(raw + kGuardBytes + size, kGuard, kGuardBytes);
  void *block = raw + kGuardBytes;
  live_[block] = Allocation{type, size, allocations_, clock_.Now(), call_};
  *buffer = block;
  return EFI_SUCCESS;
}

std::string Pool::Origin(const void *block, const Allocation &allocation) const {
  char text[160];
  std::snprintf(text, sizeof text, "the %zu-byte block at %p, allocation %llu, made ", allocation.size, block,
                static_cast<unsigned long long>(allocation.sequence));
  std::string origin = text;
  origin += allocation.call == 0 ? std::string("outside any call into the image")
                                 : "by call " + std::to_string(allocation.call) + " into the image";
  return origin + " at " + Milliseconds(allocation.time);
}

void Pool::CheckGuards(const void *block, const Allocation &allocation) {
  uint8_t *raw = Raw(block);
  const uint8_t *before = FirstChanged(raw, kGuardBytes, kGuard);
  const uint8_t *after = FirstChanged(raw + kGuardBytes + allocation.size, kGuardBytes, kGuard);
  for (const uint8_t *changed : {before, after}) {
    if (changed == nullptr) {
      continue;
    }
    long offset = static_cast<long>(changed - (raw + kGuardBytes));
    recorder_.AddFault(clock_.Now(), FaultKind::PoolCorruption,
                       "pool corruption: a write at offset " + std::to_string(offset) + ", outside " +
                           Origin(block, allocation),
                       reinterpret_cast<uintptr_t>(changed));
    // One finding a block: the guards are whole again for the next check.
    std::memset(raw, kGuard, kGuardBytes);
    std::memset(raw + kGuardBytes + allocation.size, kGuard, kGuardBytes);
    return;
  }
}

void Pool::CheckFreed(const Freed &freed) {
  const uint8_t *raw = Raw(freed.block);
  const uint8_t *changed = FirstChanged(raw + kGuardBytes, freed.allocation.size, kFreedPoison);
  if (changed == nullptr) {
    return;
  }
  recorder_.AddFault(clock_.Now(), FaultKind::UseAfterFree,
                     "use after free: a write at offset " + std::to_string(changed - (raw + kGuardBytes)) + " of " +
                         Origin(freed.block, freed.allocation) + ", freed at " + Milliseconds(freed.freedAt),
                     reinterpret_cast<uintptr_t>(changed));
}


EFI_STATUS Pool::Free(void *buffer) {
  auto found = live_.find(buffer);
  if (found == live_.end()) {
    badFrees_++;
    for (const Freed &freed : quarantine_) {
      if (freed.block == buffer) {
        recorder_.AddFault(clock_.Now(), FaultKind::BadFree,
                           "bad free: FreePool of " + Origin(freed.block, freed.allocation) +
                               ", already freed at " + Milliseconds(freed.freedAt),
                           reinterpret_cast<uintptr_t>(buffer));
        return EFI_INVALID_PARAMETER;
      }
    }
    char text[96];
    std::snprintf(text, sizeof text, "bad free: FreePool(%p) of memory that is not a live pool allocation", buffer);
    recorder_.AddFault(clock_.Now(), FaultKind::BadFree, text, reinterpret_cast<uintptr_t>(buffer));
    return EFI_INVALID_PARAMETER;
  }
  Allocation allocation = found->second;
  live_.erase(found);
  CheckGuards(buffer, allocation);
  std::memset(buffer, kFreedPoison, allocation.size);
  quarantine_.push_back({buffer, allocation, clock_.Now()});
  quarantineBytes_ += allocation.size;
  while (quarantine_.size() > kQuarantineBlocks || quarantineBytes_ > kQuarantineBytes) {
    const Freed &oldest = quarantine_.front();
    CheckFreed(oldest);
    quarantineBytes_ -= oldest.allocation.size;
    Release(oldest.block, oldest.allocation.size);
    quarantine_.pop_front();
  }
  return EFI_SUCCESS;
}

void Pool::Audit() {
  for (const auto &[block, allocation] : live_) {
    CheckGuards(block, allocation);
  }
  for (Freed &freed : quarantine_) {
    CheckFreed(freed);
    std::memset(const_cast<void *>(freed.block), kFreedPoison, freed.allocation.size);  // found once
  }
}

const Pool::LiveBlock *Pool::BlockHolding(const void *address) const {
  auto after = live_.upper_bound(address);
  if (after == live_.begin()) {
    return nullptr;
  }
  const LiveBlock &block = *std::prev(after);
  uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(block.first);
  return offset < block.second.size ? &block : nullptr;
}

// Each use fills the whole area with guard bytes again.
void *Pool::OutParameter(size_t size) {
  if (size > kOutParameterBytes) {
    return nullptr;
  }
  if (outParameterArea_ == nullptr && (outParameterArea_ = Carve(kOutParameterAreaBytes)) == nullptr) {
    return nullptr;
  }
  std::memset(outParameterArea_, kGuard, kOutParameterAreaBytes);
  outParameterSize_ = size;
  return outParameterArea_ + kGuardBytes;
}

void Pool::CheckOutParameter(const std::string &what) {
  if (outParameterArea_ == nullptr) {
    return;
  }
  uint8_t *parameter = outParameterArea_ + kGuardBytes;
  const uint8_t *changed = FirstChanged(outParameterArea_, kGuardBytes, kGuard);
  if (changed == nullptr) {
    changed = FirstChanged(parameter + outParameterSize_, kOutParameterAreaBytes - kGuardBytes - outParameterSize_,
                           kGuard);
  }
  if (changed != nullptr) {
    recorder_.AddFault(clock_.Now(), FaultKind::PoolCorruption,
                       "pool corruption: a write at offset " + std::to_string(changed - parameter) + ", outside the " +
                           std::to_string(outParameterSize_) + "-byte out-parameter of " + what,
                       reinterpret_cast<uintptr_t>(changed));
  }
}

size_t Pool::LiveBytes() const {
  size_t bytes = 0;
  for (const auto &[pointer, allocation] : live_) {
    bytes += allocation.size;
  }
  return bytes;
}

}  // namespace sbsim
