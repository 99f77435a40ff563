// The port trace, the waveform signals and the profile of a run.
#include "Outputs/Outputs.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "Report/DeviceViews.h"
#include "Report/JsonTime.h"
#include "Report/ReportFormat.h"
#include "Devices/BoardRegisterFile.h"
#include "Devices/Cmos.h"
#include "Devices/PciHostBridge.h"
#include "Devices/PmTimer.h"
#include "Devices/PostCodePort.h"
#include "Devices/SuperIo.h"
#include "Devices/Uart16550.h"
#include "BoardFiles/Status.h"

namespace sbsim {
namespace {

// Decodes accesses in order, keeping the latches that give later accesses
// their meaning (the PCI address, the Super I/O, CMOS and board-register
// indexes, each UART's divisor-latch bit).
class AccessDecoder {
 public:
  explicit AccessDecoder(std::vector<uint16_t> uartBases) : uartBases_(std::move(uartBases)) {}

  // Works from the port alone and touches no latch, so unlike Decode it may be called in any
  // order.
  std::string Class(const PortAccess &access) const {
    uint16_t port = access.port;
    if (port >= PciHostBridge::kAddressPort && port < PciHostBridge::kDataPort + 4) return "pci";
    if (UartOf(port)) return "uart";
    if (port == SuperIo::kIndexPort || port == SuperIo::kDataPort) return "superio";
    if (port == Cmos::kIndexPort || port == Cmos::kDataPort) return "cmos";
    if (port == BoardRegisterFile::kIndexPort || port == BoardRegisterFile::kDataPort) return "board";
    if (port == PmTimer::kPort) return "timer";
    if (port >= PostCodePort::kPort && port < PostCodePort::kPort + 4) return "post";
    return "other";
  }

  // Must see every access in the order it happened, since index writes set the latches that name
  // later data accesses. A read of an index port is described by the value read but leaves the
  // latch alone. Ports without a register name give an empty string.
  std::string Decode(const PortAccess &access) {
    bool write = access.direction == Direction::Write;
    uint16_t port = access.port;
    // Only a full 32-bit access reaches the address latch. A narrower one falls through to the
    // checks below, though Class still counts it as "pci".
    if (port == PciHostBridge::kAddressPort && access.width == 32) {
      if (write) pciAddress_ = access.value;
      return "address " + PciTarget(access.value);
    }
    if (port >= PciHostBridge::kDataPort && port < PciHostBridge::kDataPort + 4) {
      // The port's distance from the data port is added to the latched address, so the byte
      // actually touched is named: with register 0x3C latched, an access at the data port + 2
      // shows 0x3E. Before any address was written there is no target to name.
      return pciAddress_ ? "data " + PciTarget(*pciAddress_ + (port - PciHostBridge::kDataPort)) : "data";
    }
    if (std::optional<uint16_t> base = UartOf(port)) {
      return UartRegister(*base, static_cast<uint16_t>(port - *base), access);
    }
    if (port == SuperIo::kIndexPort) {
      if (write) superIoIndex_ = static_cast<uint8_t>(access.value);
      return Format("index 0x%02X", access.value & 0xFF);
    }
    if (port == SuperIo::kDataPort) return superIoIndex_ ? Format("config 0x%02X", *superIoIndex_) : "config";
    if (port == Cmos::kIndexPort) {
      // Just the index field of the byte selects the CMOS register; whatever else the byte carries
      // must not show up in the name.
      uint8_t index = As<Cmos::IndexWrite>(static_cast<uint8_t>(access.value)).index;
      if (write) cmosIndex_ = index;
      return Format("index 0x%02X", index);
    }
    if (port == Cmos::kDataPort) return cmosIndex_ ? Format("CMOS 0x%02X", *cmosIndex_) : "CMOS";
    if (port == BoardRegisterFile::kIndexPort) {
      if (write) boardIndex_ = static_cast<uint8_t>(access.value);
      return Format("index 0x%02X", access.value & 0xFF);
    }
    if (port == BoardRegisterFile::kDataPort) return boardIndex_ ? Format("register 0x%02X", *boardIndex_) : "register";
    return "";
  }

 private:
  std::optional<uint16_t> UartOf(uint16_t port) const {
    for (uint16_t base : uartBases_) {
      if (port >= base && port < base + Uart16550::kRegisters) return base;
    }
    return std::nullopt;
  }

  static std::string PciTarget(uint32_t address) {
    auto latch = As<PciConfigAddress>(address);
    // Extended register 1, dword 4 and low bits 2 make 0x100 | 0x10 | 2 = 0x112.
    unsigned reg = latch.extendedRegister << 8 | latch.dword << 2 | latch.zero;  // zero: the data port's byte
    return Format("%02X:%02X.%u register 0x%03X%s", unsigned{latch.bus}, unsigned{latch.device},
                  unsigned{latch.function}, reg, latch.enable ? "" : " (disabled)");
  }

  std::string UartRegister(uint16_t base, uint16_t offset, const PortAccess &access) {
    bool write = access.direction == Direction::Write;
    // A UART not seen before starts with the divisor latch off, because the map creates its entry
    // as false. The bit is kept for each base, so one UART's setting does not rename another's
    // registers.
    bool dlab = dlab_[base];
    if (offset == uart::kLcr && write) {
      dlab_[base] = As<uart::LineControl>(static_cast<uint8_t>(access.value)).divisorLatch != 0;
    }
    switch (offset) {
      // The first two offsets have two meanings: with the divisor latch on they are its low and
      // high bytes, otherwise the data and interrupt-enable registers. At offset 0 the direction
      // then tells transmit from receive.
      case uart::kRbrThr: return dlab ? "DLL" : write ? "THR" : "RBR";
      case uart::kIer: return dlab ? "DLM" : "IER";
      case uart::kIirFcr: return write ? "FCR" : "IIR";
      case uart::kLcr: return "LCR";
      case uart::kMcr: return "MCR";
      case uart::kLsr: return "LSR";
      case uart::kMsr: return "MSR";
      case uart::kScr: return "SCR";
    }
    return "";
  }

  std::vector<uint16_t> uartBases_;
  std::map<uint16_t, bool> dlab_;
  // These stay empty until the first write to their index port; a data access before that is
  // decoded without a register number rather than as register 0.
  std::optional<uint32_t> pciAddress_;
  std::optional<uint8_t> superIoIndex_, cmosIndex_, boardIndex_;
};

// Time and count are left out, since they differ between accesses that should still share one
// line.
bool SameAccess(const PortAccess &a, const PortAccess &b) {
  return a.port == b.port && a.width == b.width && a.direction == b.direction && a.value == b.value &&
         a.device == b.device;
}

// One trace line: a run of identical accesses, decoded, or a step marker.
struct TraceLine {
  // When set, the line is a marker and the fields below hold nothing of use.
  std::optional<std::string> marker;
  PortAccess access{};
  uint64_t count = 0;
  std::string deviceClass, decoded;
};

// Merges two sequences by time: the markers (entry, then the steps in order) and the recorded
// accesses. The merge looks only at the next marker, so it relies on the steps being in order of
// their start. Markers later than the last access are added at the end, so a step without port
// traffic still appears.
std::vector<TraceLine> TraceLines(Run &run, const TraceFilter &filter) {
  std::vector<std::pair<TimeNs, std::string>> markers{{run.entryStartNs, "entry"}};
  for (size_t i = 0; i < run.steps.size(); ++i) {
    markers.emplace_back(run.steps[i].startNs, "step " + std::to_string(i + 1) + ": " + run.steps[i].title);
  }
  AccessDecoder decoder(UartBases(run.simulated()));
  std::vector<TraceLine> lines;
  size_t nextMarker = 0;
  ForEachIdenticalRun(run.machine().recorder().ports, [&](const PortAccess &access) {
    // With equal times the marker goes first, so an access made at the very start of a step is
    // listed under that step. Several markers can come out before one access when the steps
    // between had none.
    while (nextMarker < markers.size() && markers[nextMarker].first <= access.time) {
      lines.push_back({markers[nextMarker++].second, {}, 0, "", ""});
    }
    // Decoding comes before the filter: a hidden index write must still set its latch, or the data
    // accesses after it would be named wrongly.
    std::string decoded = decoder.Decode(access);
    std::string deviceClass = decoder.Class(access);
    if (!filter.Shows(deviceClass)) {
      return;
    }
    // Runs that become neighbours once filtered accesses are dropped are joined here, so 3 and 2
    // equal reads become one line of 5. The decoded text must match too, since the same data port
    // can stand for another register after an index write. A marker in between keeps the runs
    // apart.
    if (!lines.empty() && !lines.back().marker && SameAccess(lines.back().access, access) &&
        lines.back().decoded == decoded) {
      lines.back().count += access.count;
      return;
    }
    lines.push_back({std::nullopt, access, access.count, deviceClass, decoded});
  });
  while (nextMarker < markers.size()) lines.push_back({markers[nextMarker++].second, {}, 0, "", ""});
  return lines;
}

}  // namespace

std::string TraceText(Run &run, const TraceFilter &filter) {
  std::string out = "# time_ns port width dir value device [register] [xcount]\n";
  for (const TraceLine &line : TraceLines(run, filter)) {
    if (line.marker) {
      out += "# " + *line.marker + "\n";
      continue;
    }
    const PortAccess &access = line.access;
    // The value is padded to the access width, four bits a digit: 2 digits for 8 bits, 8 digits
    // for 32.
    AppendFormat(out, "%12llu 0x%04X %2u %-3s 0x%0*X %s", static_cast<unsigned long long>(access.time), access.port,
                  access.width, access.direction == Direction::Read ? "in" : "out", access.width / 4, access.value,
                  access.device);
    if (!line.decoded.empty()) out += "  " + line.decoded;
    if (line.count > 1) AppendFormat(out, "  x%llu", static_cast<unsigned long long>(line.count));
    out += "\n";
  }
  return out;
}

// Gives the same lines as the text form, but the class is included and the count is present even
// when it is 1.
void TraceJson(Run &run, const TraceFilter &filter, JsonWriter &json) {
  json.BeginArray();
  for (const TraceLine &line : TraceLines(run, filter)) {
    if (line.marker) {
      json.Object(Field("marker", *line.marker));
      continue;
    }
    const PortAccess &access = line.access;
    json.Object(Field("timeNs", access.time), Field("port", access.port), Field("width", access.width),
                Field("direction", access.direction == Direction::Read ? "in" : "out"), Field("value", access.value),
                Field("device", access.device), Field("class", line.deviceClass), Field("register", line.decoded),
                Field("count", line.count));
  }
  json.EndArray();
}

nlohmann::ordered_json TraceJson(Run &run, const TraceFilter &filter) {
  Json trace;
  JsonWriter json(trace);
  TraceJson(run, filter, json);
  return trace;
}

VcdSignal InterruptFlagSignal(const Recorder &recorder, bool enabledNow) {
  VcdSignal signal{"cpu", "interrupt_flag", 1, std::nullopt, {}};
  // Only changes are recorded, so the level before the first one must have been its opposite.
  // Without any change the flag has held its present value throughout.
  signal.initial = recorder.interruptFlag.empty() ? enabledNow : !recorder.interruptFlag.front().enabled;
  for (const InterruptFlagChange &change : recorder.interruptFlag) {
    signal.changes.emplace_back(change.time, change.enabled ? 1 : 0);
  }
  return signal;
}

VcdSignal Register40Bit4Signal(const std::vector<BoardRegisterWrite> &writes, std::optional<uint8_t> resetValue) {
  // A register the board does not name holds 0 at reset.
  VcdSignal signal{"board", "reg40_bit4", 1, (resetValue.value_or(0) >> 4) & 1, {}};
  for (const BoardRegisterWrite &write : writes) {
    if (write.index == 0x40) {
      // Every write to the register is entered, even when the bit keeps its value.
      signal.changes.emplace_back(write.time, (write.value >> 4) & 1);
    }
  }
  return signal;
}

// The number of the step running, 0 outside any step.
VcdSignal StepSignal(const Run &run) {
  // At least 8 bits, and more when the highest step number needs them: 255 steps fit in 8, 256
  // take 9.
  unsigned width = std::max(8u, static_cast<unsigned>(std::bit_width(run.steps.size())));
  VcdSignal signal{"script", "step", width, 0, {}};
  for (size_t i = 0; i < run.steps.size(); ++i) {
    // Steps are numbered from 1, which leaves 0 free for the time between them. If one step ends
    // at the moment the next starts, the 0 is entered first and the new number after it.
    signal.changes.emplace_back(run.steps[i].startNs, i + 1);
    signal.changes.emplace_back(run.steps[i].endNs, 0);
  }
  return signal;
}

std::vector<VcdSignal> RunSignals(Run &run) {
  std::vector<VcdSignal> signals;
  const Board &board = run.file().board;
  std::optional<uint8_t> reset;
  // A register the board file does not list leaves the reset value empty, and the signal then
  // starts at 0.
  if (auto found = board.boardRegisters.find(0x40); found != board.boardRegisters.end()) {
    reset = found->second;
  }
  signals.push_back(Register40Bit4Signal(run.machine().recorder().boardRegisterWrites, reset));
  signals.push_back(InterruptFlagSignal(run.machine().recorder(), run.machine().cpu().InterruptsEnabled()));
  signals.push_back(StepSignal(run));
  for (VcdSignal &signal : GpioOutputSignals(run.simulated())) signals.push_back(std::move(signal));
  for (VcdSignal &signal : UartBusySignals(run.simulated())) signals.push_back(std::move(signal));
  return signals;
}

std::vector<UartWait> UartWaits(const Recorder &recorder, const std::vector<uint16_t> &uartBases) {
  std::vector<UartWait> waits;
  for (uint16_t base : uartBases) {
    auto polls = PollRuns(recorder, [base](const PortAccess &access) {
      // Only reads of this UART's own line-status port count as polls, so waits on several UARTs
      // are found separately.
      return access.direction == Direction::Read && access.port == base + uart::kLsr;
    });
    for (const BusyWait &wait : polls) waits.push_back({base, wait});
  }
  // The waits were gathered one UART after another; sorting brings them into a single order of
  // time. Waits that start at the same moment have no fixed order among themselves.
  std::sort(waits.begin(), waits.end(),
            [](const UartWait &a, const UartWait &b) { return a.wait.startNs < b.wait.startNs; });
  return waits;
}

// Builds a list of trace events in one process with three named threads. Phase "M" events name the
// process and threads, "X" events are spans with a start and a duration, and "i" marks a single
// moment. All times come from the recorder, the steps and the machine's clock, so it is to be
// called after the run.
Json Profile(Run &run) {
  enum Thread { kScript = 1, kNotifications = 2, kWaits = 3 };
  const Recorder &recorder = run.machine().recorder();
  Json events = Json::array();
  events.push_back(Json{{"name", "process_name"}, {"ph", "M"}, {"pid", 1}, {"tid", 0}, {"args", {{"name", "sbsim " + run.file().board.name}}}});
  for (auto [tid, name] : {std::pair{kScript, "script"}, {kNotifications, "notifications"}, {kWaits, "waits"}}) {
    events.push_back(Json{{"name", "thread_name"}, {"ph", "M"}, {"pid", 1}, {"tid", tid}, {"args", {{"name", name}}}});
  }
  auto span = [&events](const std::string &name, const char *category, int tid, TimeNs start, TimeNs end, Json args) {
    Json event{{"name", name},
               {"cat", category},
               {"ph", "X"},
               {"ts", JsonMicroseconds(start)},
               {"dur", JsonMicroseconds(end - start)},
               {"pid", 1},
               {"tid", tid}};
    // Callers without details pass nullptr, and the event then has no args member at all.
    if (!args.is_null()) event["args"] = std::move(args);
    events.push_back(std::move(event));
  };
  span("entry", "entry", kScript, run.entryStartNs, run.entryEndNs, Json{{"status", StatusJson(run.entryStatus)}});
  for (size_t i = 0; i < run.steps.size(); ++i) {
    const StepView &step = run.steps[i];
    // A step that was stopped shows "watchdog" in place of its status.
    Json args{{"status", step.stopped ? Json("watchdog") : StatusJson(step.status)}};
    span("step " + std::to_string(i + 1) + ": " + step.title, "step", kScript, step.startNs, step.endNs, args);
  }
  for (const EventChange &change : recorder.events) {
    if (change.action == EventAction::Notified) {
      // An end time of 0 means none was recorded; the notification is then drawn with no length,
      // since subtracting its start from 0 would not give a duration.
      span("notification of event " + std::to_string(change.event), "notification", kNotifications, change.time,
           change.endTime != 0 ? change.endTime : change.time, Json{{"tpl", change.tpl}});
    }
  }
  for (const BusyWait &wait : BusyWaits(recorder)) {
    span("busy wait (" + Count(wait.polls, "poll", "polls") + ")", "wait", kWaits, wait.startNs, wait.endNs, nullptr);
  }
  for (const auto &[base, wait] : UartWaits(recorder, UartBases(run.simulated()))) {
    span(Format("UART 0x%03X wait (%s)", base, Count(wait.polls, "line-status poll", "line-status polls").c_str()),
         "uart wait", kWaits, wait.startNs, wait.endNs, nullptr);
  }
  // The clock stands later than the script's end when the machine ran on after it; that remainder
  // gets its own span, and there is none when the two times are equal.
  if (run.machine().clock().Now() > run.scriptEndNs) {
    span("UART drain", "drain", kWaits, run.scriptEndNs, run.machine().clock().Now(), nullptr);
  }
  for (const Fault &fault : recorder.faults) {
    // Other kinds of fault are left out of the profile. Scope "g" makes the mark global, so it is
    // not tied to the script thread alone.
    if (fault.kind == FaultKind::Watchdog) {
      events.push_back(Json{{"name", "watchdog"}, {"cat", "fault"}, {"ph", "i"}, {"s", "g"},
                            {"ts", JsonMicroseconds(fault.time)}, {"pid", 1}, {"tid", kScript},
                            {"args", {{"message", fault.text}}}});
    }
  }
  return Json{{"traceEvents", events}, {"displayTimeUnit", "ms"}};
}

}  // namespace sbsim
