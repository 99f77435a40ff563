// The proof that lets the machine skip the polls of a waiting loop: the skip
// is taken only where every skipped turn is shown to be identical to the turn
// just simulated, never on a guess from the pattern of reads.
//
// A turn is what the image does from one port read to the next. When two
// consecutive reads of the same port and width return the same value with
// nothing of the machine observed between them (no other access, memory-mapped
// access, service call, CPUID, pause, stall or interrupt-flag change), and the
// image's processor state and every byte of memory it may write are the same at
// both, the state is a fixed point: the image is a deterministic program of that
// state and the value it reads, so every later turn repeats the last one exactly
// while the device keeps answering the same (PortDevice::ReadStableUntil). One
// implementation serves both images; what each one's processor shows comes
// through a PollStateSource.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/MemoryRange.h"

namespace sbsim {

// The processor state at a port read that the image's next turn depends on.
struct PollRegisters {
  static constexpr size_t kMaxWords = 96;
  uint64_t pc = 0;  // the instruction the turn goes on from: the return address, or the `in` itself
  size_t count = 0;
  uint64_t words[kMaxWords] = {};

  bool operator==(const PollRegisters &other) const;
};

// What runs the image shows of its processor at the port read in progress.
class PollStateSource {
 public:
  virtual ~PollStateSource() = default;
  // The registers the image can rely on at the read in progress; false when the
  // read is not the image's (a host program calling the machine directly) or
  // its stacks are not known.
  virtual bool Registers(PollRegisters &registers) = 0;
  // Once Registers succeeded for the read: appends the stack memory the image
  // may write, from its stack pointer up.
  virtual void Stacks(std::vector<MemoryRange> &ranges) = 0;
};

class IdlePollProof {
 public:
  // Called at every port read, once the value is read. events: how many things
  // of the machine have been observed so far, this read included.
  // isImageCode(pc): whether the read's caller is the image's code (a read of a
  // host program proves nothing). writable(ranges) appends every range of
  // memory the image may write, stacks aside; it is asked only once the
  // registers agree. True when the read is proven to start a fixed point, so
  // that the polls after it may be skipped.
  template <typename IsImageCode, typename Writable>
  bool Proven(uint16_t port, unsigned width, uint32_t value, uint64_t events, PollStateSource &source,
              IsImageCode &&isImageCode, Writable &&writable) {
    if (!Repeats(port, width, value, events)) {
      return false;
    }
    PollRegisters &current = registers_[current_];
    if (!source.Registers(current) || !isImageCode(current.pc)) {
      stage_ = Stage::Seen;
      return false;
    }
    if (!RegistersAgree()) {
      return false;
    }
    if (waitReads_ > 0) {
      waitReads_--;  // the next try takes a fresh copy and compares it a read later
      return false;
    }
    memory_.clear();
    source.Stacks(memory_);
    writable(memory_);
    return MemoryAgrees();
  }

 private:
  enum class Stage : uint8_t { Seen, Registers, Memory };

  bool Repeats(uint16_t port, unsigned width, uint32_t value, uint64_t events);
  bool RegistersAgree();
  bool MemoryAgrees();
  void SnapshotMemory();

  uint16_t port_ = 0;
  unsigned width_ = 0;
  uint32_t value_ = 0;
  uint64_t events_ = 0;
  Stage stage_ = Stage::Seen;
  // The registers at this read and at the one before; current_ indexes this
  // read's, so that keeping them for the next read is a flip, not a copy.
  PollRegisters registers_[2];
  size_t current_ = 0;
  std::vector<MemoryRange> memory_;  // the ranges of the read being judged
  std::vector<MemoryRange> snapshotRanges_;
  // The copy: room that only grows, left unfilled until the ranges are copied into it.
  std::unique_ptr<uint8_t[]> snapshot_;
  size_t snapshotRoom_ = 0;
  // Turns to let pass before the memory is tried again, and how many the next
  // failure waits: doubling, so a run of n turns costs O(log n) comparisons.
  static constexpr uint64_t kMaxBackoff = 4096;
  uint64_t waitReads_ = 0;
  uint64_t backoff_ = 1;
};


}  // namespace sbsim
