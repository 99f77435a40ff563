// Names of the fault kinds, and queries over the record.
#include "Core/Recorder.h"

#include <algorithm>

namespace sbsim {
namespace {

thread_local std::vector<PortAccess> tSparePorts;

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
