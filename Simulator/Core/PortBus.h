// The I/O port space. Devices are mapped at port ranges (by the board wiring,
// PortMap, or a bus front-end such as the Super I/O) and see (offset, width)
// accesses; an access no device claims reads all-ones and is ignored on write,
// as on a bus nobody answers. Every access is recorded; identical reads in a
// row at a fixed stride as one entry with their count, and so are a counting
// device's reads, whatever values they gave.
#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "Core/Clock.h"
#include "Core/Recorder.h"

namespace sbsim {

// A time no change will come before: the value changes only when something
// touches the device.
constexpr TimeNs kNever = std::numeric_limits<TimeNs>::max();

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual const char *Name() const = 0;
  virtual uint32_t Read(uint16_t offset, unsigned width) = 0;
  virtual void Write(uint16_t offset, unsigned width, uint32_t value) = 0;
  // Right after a read: the earliest time at which the same read could give
  // another value or have another effect, while nothing else touches the
  // device; kNever when only such a touch could. Nothing when the device cannot
  // say, as for a counter that moves on every read. Lets the machine skip the
  // identical polls of a loop waiting on the device.
  virtual std::optional<TimeNs> ReadStableUntil(uint16_t, unsigned) const { return std::nullopt; }
  // For a counting device claimed at base: what its reads give at a time,
  // which the bus then computes and records runs of as one entry. Nothing for
  // a device whose reads depend on more than the time.
  virtual CountingValue CountingReads(uint16_t /*base*/) const { return nullptr; }
};

class PortBus {
 public:
  explicit PortBus(Recorder &recorder, const Clock &clock) : recorder_(recorder), clock_(clock) {}

  // Claims ports [base, base + length) for the device; a later claim of the same
  // ports takes precedence, as a device decoding them would answer first. The
  // record names the device by the Name() it has when it claims.
  void Claim(uint16_t base, uint16_t length, PortDevice *device);
  // Gives up every range the device claimed.
  void Unclaim(const PortDevice *device);

  // A register stuck at a value: every read of the port (or a wider read
  // covering it) sees value in its byte whatever the device answers; writes
  // still reach the device.
  void Stick(uint16_t port, uint8_t value) {
    stuck_[port] = value;
    counting_ = nullptr;
  }

  uint32_t Read(uint16_t port, unsigned width) {
    if (std::optional<uint32_t> value = ContinueCountingRun(port, width)) {
      return *value;
    }
    return DecodedRead(port, width);
  }
  // The busy waits' path: a read of the counting device read last, at the
  // stride of the run the record ends with, joins that run and is computed
  // from the time; nothing when the read is not one (the record unchanged).
  [[gnu::always_inline]] std::optional<uint32_t> ContinueCountingRun(uint16_t port, unsigned width) {
    if (port != countingPort_ || counting_ == nullptr || recorder_.ports.empty()) {
      return std::nullopt;
    }
    PortAccess &last = recorder_.ports.back();
    TimeNs now = clock_.Now();
    if (last.counting != counting_ || last.port != port || last.width != width || !last.Extend(now)) {
      return std::nullopt;
    }
    return counting_(now, port, width);
  }
  void Write(uint16_t port, unsigned width, uint32_t value);
  // The answering device's ReadStableUntil for a read just made; nothing where
  // no device answers, since no device speaks for the port.
  std::optional<TimeNs> ReadStableUntil(uint16_t port, unsigned width) const;

 private:
  struct Range {
    uint16_t base;
    uint16_t length;
    PortDevice *device;
    const char *name;  // the device's, as the record names it
    CountingValue counting;  // the device's reads as a function of the time, if they are one
  };
  const Range *Decode(uint16_t port) const;
  uint32_t DecodedRead(uint16_t port, unsigned width);
  void Record(uint16_t port, unsigned width, Direction direction, uint32_t value, const char *device,
              CountingValue counting = nullptr);

  Recorder &recorder_;
  const Clock &clock_;
  std::vector<Range> ranges_;
  std::map<uint16_t, uint8_t> stuck_;
  // The range the last decoded port fell in: a polling loop decodes one port
  // over and over. Forgotten whenever the claims change.
  mutable uint16_t lastPort_ = 0;
  mutable const Range *lastRange_ = nullptr;
  // The counting device read last and its port, while no claim or stuck
  // register has changed since: its next reads need no decoding.
  uint16_t countingPort_ = 0;
  CountingValue counting_ = nullptr;
};

inline uint32_t AllOnes(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

}  // namespace sbsim
