// Names of the fault kinds, and queries over the record.
#include "Recorder.h"

#include <algorithm>
#include <limits>

namespace sbsim {
namespace {

// The port buffer of an earlier Recorder on this thread, kept empty but with its capacity, so that
// the next run need not grow a long access list from nothing.
thread_local std::vector<PortAccess> tSparePorts;

}  // namespace

Recorder::Recorder() {
  ports.swap(tSparePorts);
  ports.clear();
}

Recorder::~Recorder() {
  // The larger of the two buffers survives. It is cleared before the swap because the spare must
  // hold no records; the smaller one is released with this object.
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

void Recorder::AddPortAccess(TimeNs time, uint16_t port, uint8_t width, Direction direction, uint32_t value,
                             const char *device) {
  // Folds evenly spaced identical reads, as a polling loop makes, into one entry. Reads at 100,
  // 110 and 120 become time 100, stride 10, count 3. A write, or a different port, width, value or
  // device pointer, starts a new entry.
  if (!ports.empty() && direction == Direction::Read) {
    PortAccess &last = ports.back();
    if (last.value == value && last.port == port && last.direction == Direction::Read && last.width == width &&
        last.device == device) {
      // The second read fixes the stride. It must be later than the first, so a stride is never
      // zero.
      if (last.count == 1 && time > last.time) {
        last.strideNs = time - last.time;
        last.count = 2;
        return;
      }
      // The next read must fall exactly on the grid: after 100, 110 and 120 that is 100 + 3 * 10 =
      // 130. A read at 131 opens a new entry.
      if (last.count > 1 && time == last.time + last.count * last.strideNs &&
          last.count < std::numeric_limits<uint32_t>::max()) {
        last.count++;
        return;
      }
    }
  }
  ports.push_back({time, port, width, direction, value, device});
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
