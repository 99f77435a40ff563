// The outputs beside the report, each a view of the run's record: the port
// trace, the waveform signals and the profile.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Report/Report.h"
#include "Report/ReportViews.h"
#include "Outputs/Vcd.h"

namespace sbsim {

// The device classes a trace can be limited to.
inline const char *const kTraceClasses[] = {"pci", "uart", "superio", "cmos", "board", "timer", "post", "other"};

// Which accesses the trace shows: the classes named, or all when empty.
struct TraceFilter {
  std::set<std::string> classes;
  bool Shows(const std::string &deviceClass) const { return classes.empty() || classes.count(deviceClass) != 0; }
};

// The port trace: a line per access, repeated identical accesses folded into one
// line with a count, each access decoded (PCI addresses as bus:device.function
// and register, UART and Super I/O registers by name, CMOS and board-register
// indexes), and a marker where the entry and each step begin.
std::string TraceText(Run &run, const TraceFilter &filter);
// The trace as a JSON array, written as it is made, or as a tree.
void TraceJson(Run &run, const TraceFilter &filter, JsonWriter &json);
nlohmann::ordered_json TraceJson(Run &run, const TraceFilter &filter);

// The interrupt flag over time; enabledNow is the flag at the end of the run.
VcdSignal InterruptFlagSignal(const Recorder &recorder, bool enabledNow);
// Board register 0x40 bit 4 over time, from the writes made and its reset value.
VcdSignal Register40Bit4Signal(const std::vector<BoardRegisterWrite> &writes, std::optional<uint8_t> resetValue);
// Every signal of the run's waveform.
std::vector<VcdSignal> RunSignals(Run &run);

// Runs of reads of one UART's line-status register: the image waiting for its
// transmitter to drain. In time order.
struct UartWait {
  uint16_t base;
  BusyWait wait;
};
std::vector<UartWait> UartWaits(const Recorder &recorder, const std::vector<uint16_t> &uartBases);

// Chrome trace-event JSON: the entry and each step (with its status),
// notification callbacks, busy waits, UART waits and the drain after the
// script as spans in virtual microseconds, and an instant event where the
// watchdog stopped a call.
nlohmann::ordered_json Profile(Run &run);

}  // namespace sbsim
