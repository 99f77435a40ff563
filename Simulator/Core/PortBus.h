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
#include <memory>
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
  // For a counting device claimed at base: its counter, whose reads the bus
  // then computes and records runs of as one entry. Nothing for a device
  // whose reads depend on more than the time.
  virtual const FreeRunningCounter *CountingReads(uint16_t /*base*/) const { return nullptr; }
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
    Disarm();
    stuck_[port] = value;
    counting_ = nullptr;
  }

  uint32_t Read(uint16_t port, unsigned width) {
    clock_.SettleDeferred();
    if (std::optional<uint32_t> value = ContinueCountingRun(port, width)) {
      return *value;
    }
    return DecodedRead(port, width);
  }
  // The busy waits' path: a read of the counting device read last, at the
  // stride of the run the record ends with, joins that run and is computed
  // from the time; nothing when the read is not one (the record unchanged).
  // Its caller settles the clock first.
  [[gnu::always_inline]] std::optional<uint32_t> ContinueCountingRun(uint16_t port, unsigned width) {
    if (port != countingPort_ || counting_ == nullptr || recorder_.ports.empty()) {
      return std::nullopt;
    }
    PortAccess &last = recorder_.ports.back();
    TimeNs now = clock_.NowSettled();
    if (last.counting != counting_ || last.port != port || last.width != width || !last.Extend(now)) {
      return std::nullopt;
    }
    return counting_->ValueAt(now, port, width);
  }
  // The busy waits' short path. After a read that joined a counting run at
  // stride, the bus arms that run for at most reads further reads (what the
  // machine's limits leave). The next read of the same port and width then
  // joins it with a few adds, while the record still ends with the run and no
  // time has passed since its last read but the access's stride: whatever else
  // is recorded or lets time pass, and any change of the claims, leaves the
  // run to the ordinary path, which arms it again.
  void ArmCountingRun(uint64_t reads, TimeNs stride);
  bool ArmedRunIs(uint16_t port, unsigned width) const { return port == armed_.port && width == armed_.width; }
  // Whether the armed run's next read may be made now, at its last read's
  // time plus the stride; if so the read must be JoinArmedRun. Its caller
  // settles the clock first.
  [[gnu::always_inline]] bool ArmedRunContinues() const {
    const std::vector<PortAccess> &ports = recorder_.ports;
    return clock_.NowSettled() == armed_.lastTime && armed_.lastTime < armed_.until && ports.data() == armed_.begin &&
           std::to_address(ports.end()) == armed_.end;
  }
  // The read at the armed run's next time: the run's count and its value.
  [[gnu::always_inline]] uint32_t JoinArmedRun() {
    armed_.lastTime += armed_.stride;
    armed_.end[-1].count++;
    return FreeRunningCounter::ValueOf(armed_.counter.Ticks(armed_.lastTime), armed_.read);
  }
  // The armed run's next reads, for a primitive to answer on its own while
  // nothing else happens (Clock::DeferTo): how many the run may still take,
  // its last read's time, the stride, the counter and the bits read.
  struct ArmedReads {
    uint64_t reads;
    TimeNs lastTime;
    TimeNs stride;
    FreeRunningCounter counter;
    FreeRunningCounter::Read read;
  };
  ArmedReads Armed() const {
    uint64_t reads = armed_.until > armed_.lastTime ? (armed_.until - armed_.lastTime) / armed_.stride : 0;
    return {reads, armed_.lastTime, armed_.stride, armed_.counter, armed_.read};
  }
  // Takes reads that were answered so (at most Armed().reads) into the run.
  void JoinArmedRun(uint64_t reads) {
    armed_.lastTime += reads * armed_.stride;
    armed_.end[-1].count += static_cast<uint32_t>(reads);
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
    const FreeRunningCounter *counting;  // the device's counter, if its reads are one
  };
  const Range *Decode(uint16_t port) const;
  const Range *DecodeAnew(uint16_t port) const;  // by the claims, remembering the port
  uint32_t DecodedRead(uint16_t port, unsigned width);
  void Record(uint16_t port, unsigned width, Direction direction, uint32_t value, const char *device,
              const FreeRunningCounter *counting = nullptr);

  Recorder &recorder_;
  const Clock &clock_;
  std::vector<Range> ranges_;
  std::map<uint16_t, uint8_t> stuck_;
  // The ranges the last two decoded ports fell in, the latest first: a loop
  // that polls one register and writes another decodes the same two ports
  // over and over. Forgotten whenever the claims change.
  struct Decoded {
    uint16_t port = 0;
    const Range *range = nullptr;
  };
  mutable Decoded recent_[2];
  void ForgetDecoded() { recent_[0] = recent_[1] = {}; }
  // The counting device read last and its port, while no claim or stuck
  // register has changed since: its next reads need no decoding.
  uint16_t countingPort_ = 0;
  const FreeRunningCounter *counting_ = nullptr;
  // The counting run the short path may extend, as the record held it after
  // its last read.
  struct ArmedRun {
    TimeNs lastTime = 0;
    TimeNs until = 0;  // the time its last read may have: none is taken after
    TimeNs stride = 0;
    PortAccess *begin = nullptr;  // the record's entries, the run the last one
    PortAccess *end = nullptr;
    FreeRunningCounter counter{};
    FreeRunningCounter::Read read{};  // of the run's port and width
    uint16_t port = 0;
    uint8_t width = 0;
  } armed_;
  // Reads answered ahead of the bus are taken in before the claims change.
  void Disarm() {
    clock_.SettleDeferred();
    armed_.until = 0;
  }
};

inline uint32_t AllOnes(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

}  // namespace sbsim
