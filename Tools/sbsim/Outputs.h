// The outputs beside the report, each a view of the run's record: the port
// trace, the waveform signals and the profile.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Report.h"
#include "Vcd.h"

namespace sbsim {

// Every port access, one a line: time in ns, port, width, direction, value, device.
std::string TraceText(const Recorder &recorder);
nlohmann::ordered_json TraceJson(const Recorder &recorder);

// The interrupt flag over time; enabledNow is the flag at the end of the run.
VcdSignal InterruptFlagSignal(const Recorder &recorder, bool enabledNow);
// Board register 0x40 bit 4 over time, from the writes made and its reset value.
VcdSignal Register40Bit4Signal(const std::vector<BoardRegisterWrite> &writes, std::optional<uint8_t> resetValue);
// Every signal of the run's waveform.
std::vector<VcdSignal> RunSignals(Run &run, const Report &report);

// Chrome trace-event JSON: the entry, each step and service call, and each busy
// wait, as spans in virtual microseconds.
nlohmann::ordered_json Profile(Run &run);

}  // namespace sbsim
