// Which pool allocations the driver still reaches at the end of a run.
#include "Report/KeptPool.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace sbsim {
namespace {

// A word of memory the image may have placed a sanitizer's guard zone around:
// read as the processor would, without the sanitizer's check.
__attribute__((no_sanitize("address"))) uintptr_t WordAt(const unsigned char *at) {
  using AliasedWord __attribute__((may_alias)) = uintptr_t;
  return *reinterpret_cast<const AliasedWord *>(at);
}

class Reachability {
 public:
  explicit Reachability(const Pool &pool) : pool_(pool) {}

  void Queue(uintptr_t value) { pending_.push_back(value); }

  // Queues every aligned pointer-sized word of [start, start + bytes).
  void QueueWordsOf(const void *start, size_t bytes) {
    auto *at = static_cast<const unsigned char *>(start);
    size_t skip = (alignof(uintptr_t) - reinterpret_cast<uintptr_t>(at) % alignof(uintptr_t)) % alignof(uintptr_t);
    for (size_t offset = skip; offset + sizeof(uintptr_t) <= bytes; offset += sizeof(uintptr_t)) {
      Queue(WordAt(at + offset));
    }
  }

  // Marks each allocation a queued value points into, and what it points to in turn.
  void Drain() {
    while (!pending_.empty()) {
      uintptr_t next = pending_.back();
      pending_.pop_back();
      const Pool::LiveBlock *block = HeldBy(reinterpret_cast<const void *>(next));
      if (block != nullptr && kept_.insert(block->first).second) {
        QueueWordsOf(block->first, block->second.size);
      }
    }
  }

  bool Kept(const void *block) const { return kept_.count(block) != 0; }

 private:
  // The block a pointer holds: the one it points into, or a block of no bytes
  // that starts where it points.
  const Pool::LiveBlock *HeldBy(const void *pointer) const {
    if (const Pool::LiveBlock *block = pool_.BlockHolding(pointer)) return block;
    auto empty = pool_.Live().find(pointer);
    return empty != pool_.Live().end() && empty->second.size == 0 ? &*empty : nullptr;
  }

  const Pool &pool_;
  std::set<const void *> kept_;
  std::vector<uintptr_t> pending_;
};

// Every readable part of the image's memory.
void ScanImage(const LoadedImage &image, Reachability &reach) {
  auto base = reinterpret_cast<uintptr_t>(image.Base());
  constexpr uintptr_t kPage = 4096;
  for (uintptr_t at = base; at < base + image.Size();) {
    if (std::optional<size_t> bytes = image.ReadableBytesAt(at); bytes && *bytes > 0) {
      reach.QueueWordsOf(reinterpret_cast<const void *>(at), std::min<uint64_t>(*bytes, base + image.Size() - at));
      at += *bytes;
    } else {
      at = (at / kPage + 1) * kPage;
    }
  }
}

}  // namespace

std::vector<Allocation> UnkeptAllocations(SimulatedBoard &board) {
  Machine &machine = board.machine();
  Reachability reach(machine.pool());
  if (const LoadedImage *image = machine.image()) {
    ScanImage(*image, reach);
  }
  const EFI_SYSTEM_TABLE *system = machine.systemTable();
  for (UINTN i = 0; i < system->NumberOfTableEntries; ++i) {
    reach.Queue(reinterpret_cast<uintptr_t>(system->ConfigurationTable[i].VendorTable));
  }
  for (const HandleInfo &handle : machine.boot().Handles()) {
    for (const ProtocolInstance &protocol : handle.protocols) {
      reach.Queue(reinterpret_cast<uintptr_t>(protocol.interface));
    }
  }
  reach.Drain();
  std::vector<Allocation> unkept;
  for (const auto &[address, allocation] : machine.pool().Live()) {
    if (!reach.Kept(address)) {
      unkept.push_back(allocation);
    }
  }
  std::sort(unkept.begin(), unkept.end(), [](const Allocation &a, const Allocation &b) { return a.sequence < b.sequence; });
  return unkept;
}

}  // namespace sbsim
