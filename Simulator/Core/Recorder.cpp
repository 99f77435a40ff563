// Names of the fault kinds, and queries over the record.
#include "Core/Recorder.h"

#include <algorithm>
#include <optional>

namespace sbsim {
namespace {

// The storage the last recorder this thread destroyed left, one of each kind
// of record.
template <typename Entry>
std::vector<Entry> &Spare() {
  thread_local std::vector<Entry> spare;
  return spare;
}

template <typename Entry>
void TakeSpare(std::vector<Entry> &entries) {
  entries.swap(Spare<Entry>());
  entries.clear();
}

template <typename Entry>
void LeaveSpare(std::vector<Entry> &entries) {
  if (entries.capacity() > Spare<Entry>().capacity()) {
    entries.clear();
    Spare<Entry>().swap(entries);
  }
}

// The wire bytes of the UARTs, one store for each line.
thread_local std::vector<std::vector<WireByte>> tSpareWires;

}  // namespace

Recorder::Recorder() {
  TakeSpare(ports);
  TakeSpare(siblingCalls);
  TakeSpare(protocolChanges);
  TakeSpare(bootServiceCalls);
  TakeSpare(poolChanges);
  TakeSpare(events);
}

Recorder::~Recorder() {
  LeaveSpare(ports);
  LeaveSpare(siblingCalls);
  LeaveSpare(protocolChanges);
  LeaveSpare(bootServiceCalls);
  LeaveSpare(poolChanges);
  LeaveSpare(events);
  for (auto &[base, line] : uarts) {
    if (line.wire.capacity() > 0 && tSpareWires.size() < kSpareWires) {
      line.wire.clear();
      tSpareWires.push_back(std::move(line.wire));
    }
  }
}

UartLine &Recorder::Uart(uint16_t base) {
  auto [line, added] = uarts.try_emplace(base);
  if (added && !tSpareWires.empty()) {
    line->second.wire.swap(tSpareWires.back());
    tSpareWires.pop_back();
  }
  return line->second;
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

namespace {

// Same port, width, direction, value and device.
bool IdenticalAccess(const PortAccess &a, const PortAccess &b) {
  return a.value == b.value && a.port == b.port && a.direction == b.direction && a.width == b.width &&
         a.device == b.device;
}

}  // namespace

uint64_t AccessCount(const std::vector<PortAccess> &ports) {
  uint64_t total = 0;
  for (const PortAccess &access : ports) total += access.count;
  return total;
}

void ForEachIdenticalRun(const std::vector<PortAccess> &ports, const std::function<void(const PortAccess &)> &fn) {
  // A plain entry is a run already; the reads of a counting device join only
  // one another, as no other device answers with its name.
  std::optional<PortAccess> pending;
  auto flush = [&] {
    if (pending) fn(*pending);
    pending.reset();
  };
  for (const PortAccess &entry : ports) {
    if (entry.counting == nullptr) {
      flush();
      fn(entry);
      continue;
    }
    for (uint32_t k = 0; k < entry.count; k++) {
      PortAccess read{entry.TimeOf(k), entry.port, entry.width, entry.direction, entry.ValueOf(k), entry.device};
      if (pending && IdenticalAccess(*pending, read) && pending->Extend(read.time)) continue;
      flush();
      pending = read;
    }
  }
  flush();
}

size_t Recorder::FaultCount(FaultKind kind) const {
  return static_cast<size_t>(
      std::count_if(faults.begin(), faults.end(), [kind](const Fault &fault) { return fault.kind == kind; }));
}

}  // namespace sbsim
