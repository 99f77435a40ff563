// The idle-poll proof: the stages of two repeating reads, the byte-for-byte memory comparison, the thread's stack.
#include "Machine/IdlePollProof.h"

#include "Core/UncheckedBytes.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace sbsim {
namespace {


}  // namespace

bool PollRegisters::operator==(const PollRegisters &other) const {
  return pc == other.pc && count == other.count && std::equal(words, words + count, other.words);
}

// The read repeats the one before it: same port, width and value, and the only
// thing observed since is this read.
bool IdlePollProof::Repeats(uint16_t port, unsigned width, uint32_t value, uint64_t events) {
  bool repeats = port == port_ && width == width_ && value == value_ && events == events_ + 1;
  port_ = port;
  width_ = width;
  value_ = value;
  events_ = events;
  if (!repeats) {
    stage_ = Stage::Seen;
    waitReads_ = 0;
    backoff_ = 1;
  }
  return repeats;
}

// The registers are read only once a read repeats; the first agreeing pair
// moves the proof on to memory.
bool IdlePollProof::RegistersAgree() {
  if (stage_ == Stage::Seen || !(registers_[current_] == registers_[1 - current_])) {
    current_ = 1 - current_;
    stage_ = Stage::Registers;
    return false;
  }
  return true;
}

// The memory is compared byte for byte with the copy taken at the previous
// read; without a copy yet, this read's becomes it.
bool IdlePollProof::MemoryAgrees() {
  if (stage_ == Stage::Memory && memory_ == snapshotRanges_) {
    const uint8_t *copy = snapshot_.get();
    bool same = true;
    for (const MemoryRange &range : memory_) {
      size_t size = range.end - range.begin;
      if (!SameUnchecked(copy, reinterpret_cast<const void *>(range.begin), size)) {
        same = false;
        break;
      }
      copy += size;
    }
    if (same) {
      return true;
    }
    // Not a fixed point: a loop that keeps changing memory waits a growing
    // number of turns before the next try, so the proof costs it little.
    waitReads_ = backoff_;
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
    stage_ = Stage::Registers;
    return false;
  }
  SnapshotMemory();
  stage_ = Stage::Memory;
  return false;
}

void IdlePollProof::SnapshotMemory() {
  snapshotRanges_ = memory_;
  size_t total = 0;
  for (const MemoryRange &range : memory_) {
    total += range.end - range.begin;
  }
  if (total > snapshotRoom_) {
    snapshot_.reset(new uint8_t[total]);
    snapshotRoom_ = total;
  }
  uint8_t *copy = snapshot_.get();
  for (const MemoryRange &range : memory_) {
    CopyUnchecked(copy, reinterpret_cast<const void *>(range.begin), range.end - range.begin);
    copy += range.end - range.begin;
  }
}


}  // namespace sbsim
