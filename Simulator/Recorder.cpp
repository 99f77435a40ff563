// Names of the fault kinds, and queries over the record.
#include "Recorder.h"

#include <algorithm>
#include <limits>

namespace sbsim {
namespace {

thread_local std::vector<PortAccess> tSparePorts;

bool SameRead(const PortAccess &a, const PortAccess &b) {
  return a.direction == Direction::Read && b.direction == Direction::Read && a.port == b.port &&
         a.width == b.width && a.value == b.value && a.device == b.device;
}

}  // namespace

Recorder::Recorder() {
  ports.swap(tSparePorts);
  ports.clear();
}

Recorder::~Recorder() {
  if (ports.capacity() > tSparePorts.capacity()) {
    ports.clear();
    tSparePorts.swap(ports);
  }
}

void Recorder::AddPortAccess(const PortAccess &access) {
  if (!ports.empty()) {
    PortAccess &last = ports.back();
    if (SameRead(last, access) && access.time > last.time && last.count < std::numeric_limits<uint32_t>::max()) {
      if (last.count == 1) {
        last.strideNs = access.time - last.time;
        last.count = 2;
        return;
      }
      if (access.time == last.time + last.count * last.strideNs) {
        last.count++;
        return;
      }
    }
  }
  ports.push_back(access);
}

const char *FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Watchdog: return "watchdog";
    case FaultKind::SpinLoop: return "spin loop";
    case FaultKind::GuestFault: return "guest fault";
    case FaultKind::GuestError: return "guest error";
    case FaultKind::UnsupportedService: return "unsupported service";
    case FaultKind::BadFree: return "bad free";
    case FaultKind::PoolCorruption: return "pool corruption";
    case FaultKind::UseAfterFree: return "use after free";
    case FaultKind::UnloadedImageCall: return "call into an unloaded image";
    case FaultKind::UnmappedMemory: return "unmapped memory";
    case FaultKind::ResourceLimit: return "resource limit";
    case FaultKind::BadRecord: return "bad record";
  }
  return "?";
}

uint64_t AccessCount(const std::vector<PortAccess> &ports) {
  uint64_t total = 0;
  for (const PortAccess &access : ports) total += access.count;
  return total;
}

size_t Recorder::FaultCount(FaultKind kind) const {
  return static_cast<size_t>(
      std::count_if(faults.begin(), faults.end(), [kind](const Fault &fault) { return fault.kind == kind; }));
}

}  // namespace sbsim
