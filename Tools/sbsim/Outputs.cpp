/*
 * Builds the port trace, the waveform signals and the profile from what a run recorded. The trace
 * and the single signals need only the recorder or a list of register writes, while the full
 * signal set and the profile take the whole run. Both must be built after the run has ended, since
 * they read its final state and its finished steps.
 */
#include "Outputs.h"

#include <cstdio>

#include "JsonTime.h"

#include "DeviceViews.h"

namespace sbsim {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

std::string TraceText(const Recorder &recorder) {
  std::string out = "# time_ns port width dir value device\n";
  char line[128];
  for (const PortAccess &access : recorder.ports) {
    // The value is padded to one hex digit for each four bits of width: an 8-bit access prints as
    // 0x0A, a 16-bit one as 0x000A.
    std::snprintf(line, sizeof line, "%12llu 0x%04X %2u %-3s 0x%0*X %s\n", static_cast<unsigned long long>(access.time),
                  access.port, access.width, access.direction == Direction::Read ? "in" : "out", access.width / 4,
                  access.value, access.device);
    out += line;
  }
  return out;
}

Json TraceJson(const Recorder &recorder) {
  Json trace = Json::array();
  for (const PortAccess &access : recorder.ports) {
    trace.push_back(Json{{"timeNs", access.time},
                         {"port", access.port},
                         {"width", access.width},
                         {"direction", access.direction == Direction::Read ? "in" : "out"},
                         {"value", access.value},
                         {"device", access.device}});
  }
  return trace;
}

VcdSignal InterruptFlagSignal(const Recorder &recorder, bool enabledNow) {
  VcdSignal signal{"cpu", "interrupt_flag", 1, std::nullopt, {}};
  // The record holds changes only, so the starting level is worked out backwards: with no change
  // it equals the level at the end, otherwise it is the opposite of what the first change set. A
  // first change to enabled means the flag began disabled.
  signal.initial = recorder.interruptFlag.empty() ? enabledNow : !recorder.interruptFlag.front().enabled;
  for (const InterruptFlagChange &change : recorder.interruptFlag) {
    signal.changes.emplace_back(change.time, change.enabled ? 1 : 0);
  }
  return signal;
}

VcdSignal Register40Bit4Signal(const std::vector<BoardRegisterWrite> &writes, std::optional<uint8_t> resetValue) {
  VcdSignal signal{"board", "reg40_bit4", 1, std::nullopt, {}};
  // Without a reset value the signal has no initial level, rather than a made-up 0. A reset value
  // of 0x10 gives 1, and 0xEF gives 0.
  if (resetValue) {
    signal.initial = (*resetValue >> 4) & 1;
  }
  for (const BoardRegisterWrite &write : writes) {
    // Writes to other registers are passed over. A write that leaves bit 4 as it was still adds an
    // entry.
    if (write.index == 0x40) {
      signal.changes.emplace_back(write.time, (write.value >> 4) & 1);
    }
  }
  return signal;
}

std::vector<VcdSignal> RunSignals(Run &run, const Report &report) {
  std::vector<VcdSignal> signals;
  const Board &board = run.file().board;
  std::optional<uint8_t> reset;
  if (auto found = board.boardRegisters.find(0x40); found != board.boardRegisters.end()) {
    reset = found->second;
  }
  signals.push_back(Register40Bit4Signal(report.boardRegisterWrites, reset));
  // The flag is read from the processor now, which serves as the level at the end of the run.
  signals.push_back(InterruptFlagSignal(run.machine().recorder(), run.machine().cpu().InterruptsEnabled()));
  for (VcdSignal &signal : GpioOutputSignals(run.simulated())) signals.push_back(std::move(signal));
  for (VcdSignal &signal : UartBusySignals(run.simulated())) signals.push_back(std::move(signal));
  return signals;
}

Json Profile(Run &run) {
  Json events = Json::array();
  auto span = [&events](const std::string &name, const char *category, TimeNs start, TimeNs end) {
    // An "X" event is a complete span with a start and a duration, so no matching end event is
    // needed. All spans share one process and thread, which lets a viewer nest them by time.
    events.push_back(Json{{"name", name},
                          {"cat", category},
                          {"ph", "X"},
                          {"ts", JsonMicroseconds(start)},
                          {"dur", JsonMicroseconds(end - start)},
                          {"pid", 1},
                          {"tid", 1}});
  };
  span("entry", "entry", run.entryStartNs, run.entryEndNs);
  for (size_t i = 0; i < run.steps.size(); ++i) {
    const StepView &step = run.steps[i];
    span("step " + std::to_string(i + 1) + ": " + step.title, "step", step.startNs, step.endNs);
    // A service call gets a second span over the same time as its step, named after the service
    // alone, so that calls of one service can be grouped whatever their step number.
    if (step.given.contains("call")) {
      span(step.given["call"].get<std::string>(), "service", step.startNs, step.endNs);
    }
  }
  for (const BusyWait &wait : BusyWaits(run.machine().recorder())) {
    span("busy wait (" + std::to_string(wait.polls) + " polls)", "wait", wait.startNs, wait.endNs);
  }
  return Json{{"traceEvents", events}, {"displayTimeUnit", "ms"}};
}

}  // namespace sbsim
