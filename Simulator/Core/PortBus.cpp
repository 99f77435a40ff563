// The I/O port space: mapping devices at port ranges and routing each access to one.
#include "Core/PortBus.h"

#include <algorithm>
#include <utility>

namespace sbsim {

// A read identical to the entry before it (port, width, value, device) that
// follows it at the run's stride joins that entry's run; so does a read of a
// counting device whatever its value, since the run's values follow from
// their times. Inlined into every access: a busy wait on the PM timer reads
// it some 200 000 times.
[[gnu::always_inline]] inline void PortBus::Record(uint16_t port, unsigned width, Direction direction, uint32_t value,
                                                   const char *device, const FreeRunningCounter *counting) {
  std::vector<PortAccess> &ports = recorder_.ports;
  TimeNs time = clock_.Now();
  if (direction == Direction::Read && !ports.empty()) {
    PortAccess &last = ports.back();
    if ((counting != nullptr || last.value == value) && last.port == port && last.direction == Direction::Read &&
        last.width == width && last.device == device && last.counting == counting && last.Extend(time)) {
      return;
    }
  }
  ports.push_back({time, port, static_cast<uint8_t>(width), direction, value, device, 1, 0, counting});
}

// The two ports remembered are looked at inline in every access, as Record is.
[[gnu::always_inline]] inline const PortBus::Range *PortBus::Decode(uint16_t port) const {
  if (recent_[0].range != nullptr && port == recent_[0].port) {
    return recent_[0].range;
  }
  if (recent_[1].range != nullptr && port == recent_[1].port) {
    std::swap(recent_[0], recent_[1]);
    return recent_[0].range;
  }
  return DecodeAnew(port);
}

const PortBus::Range *PortBus::DecodeAnew(uint16_t port) const {
  for (const Range &range : ranges_) {
    if (port >= range.base && port - range.base < range.length) {
      recent_[1] = recent_[0];
      recent_[0] = {port, &range};
      return &range;
    }
  }
  return nullptr;
}

void PortBus::ArmCountingRun(uint64_t reads, TimeNs stride) {
  Disarm();
  std::vector<PortAccess> &ports = recorder_.ports;
  if (ports.empty() || counting_ == nullptr || stride == 0) {
    return;
  }
  const PortAccess &run = ports.back();
  TimeNs now = clock_.Now();
  if (run.counting != counting_ || run.port != countingPort_ || run.count < 2 || run.strideNs != stride ||
      run.LastTime() != now) {
    return;
  }
  // Within the run's count, and the clock below its end: the clock does not
  // saturate at any read taken.
  reads = std::min<uint64_t>(reads, UINT32_MAX - run.count);
  reads = now < kMaxTimeNs ? std::min<uint64_t>(reads, (kMaxTimeNs - 1 - now) / stride) : 0;
  armed_ = {now,       now + reads * stride, stride, ports.data(), ports.data() + ports.size(), *counting_,
            counting_->ReadAt(run.port, run.width), run.port, run.width};
}

void PortBus::Claim(uint16_t base, uint16_t length, PortDevice *device) {
  Disarm();
  ranges_.insert(ranges_.begin(), Range{base, length, device, device->Name(), device->CountingReads(base)});
  ForgetDecoded();
  counting_ = nullptr;
}

void PortBus::Unclaim(const PortDevice *device) {
  Disarm();
  std::erase_if(ranges_, [device](const Range &range) { return range.device == device; });
  ForgetDecoded();
  counting_ = nullptr;
}

uint32_t PortBus::DecodedRead(uint16_t port, unsigned width) {
  const Range *range = Decode(port);
  uint32_t value = AllOnes(width);
  const char *name = "unclaimed";
  // A stuck register makes the device's reads depend on more than the time.
  if (range != nullptr && range->counting != nullptr && stuck_.empty()) {
    value = range->counting->ValueAt(clock_.Now(), port, width);
    Record(port, width, Direction::Read, value, range->name, range->counting);
    countingPort_ = port;
    counting_ = range->counting;
    return value;
  }
  if (range != nullptr) {
    value = range->device->Read(static_cast<uint16_t>(port - range->base), width) & AllOnes(width);
    name = range->name;
  }
  if (!stuck_.empty()) {
    for (auto stuck = stuck_.lower_bound(port); stuck != stuck_.end() && static_cast<unsigned>(stuck->first - port) < width / 8; ++stuck) {
      unsigned shift = 8 * (stuck->first - port);
      value = (value & ~(0xFFu << shift)) | uint32_t{stuck->second} << shift;
    }
  }
  Record(port, width, Direction::Read, value, name);
  return value;
}

std::optional<TimeNs> PortBus::ReadStableUntil(uint16_t port, unsigned width) const {
  const Range *range = Decode(port);
  if (range == nullptr) {
    return std::nullopt;  // nobody answers: no device to speak for the port
  }
  return range->device->ReadStableUntil(static_cast<uint16_t>(port - range->base), width);
}

void PortBus::Write(uint16_t port, unsigned width, uint32_t value) {
  value &= AllOnes(width);
  const Range *range = Decode(port);
  const char *name = "unclaimed";
  if (range != nullptr) {
    name = range->name;
  }
  Record(port, width, Direction::Write, value, name);
  if (range != nullptr) {
    range->device->Write(static_cast<uint16_t>(port - range->base), width, value);
  }
}

}  // namespace sbsim
