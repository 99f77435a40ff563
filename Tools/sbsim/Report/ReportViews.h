// Views of the record that the report, the waveform and the profile share.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/Recorder.h"

namespace sbsim {

// The low pulse on board register 0x40 bit 4: written 0, then 1.
struct PulseView {
  TimeNs fallNs = 0;
  std::optional<TimeNs> riseNs;
};

// Each write of 0 to register 0x40 bit 4 and the write of 1 that ends it.
std::vector<PulseView> Register40Pulses(const std::vector<BoardRegisterWrite> &writes,
                                        std::optional<uint8_t> resetValue);

// A run of two or more back-to-back polls: from the first poll to the last.
struct BusyWait {
  TimeNs startNs, endNs;
  uint64_t polls;
};
// The runs of accesses that isPoll accepts, each entry counted as its accesses.
std::vector<BusyWait> PollRuns(const Recorder &recorder, const std::function<bool(const PortAccess &)> &isPoll);
// Runs of reads of the PM timer.
std::vector<BusyWait> BusyWaits(const Recorder &recorder);

// A line the first debug UART put on the wire, with the time of its first byte.
struct ConsoleLine {
  TimeNs time;
  std::string text;  // without the line end
};
std::vector<ConsoleLine> ConsoleLines(const UartLine &line);

}  // namespace sbsim
