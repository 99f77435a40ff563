// Views of the record shared by the report, the waveform and the profile.
#include "Report/ReportViews.h"

#include "Devices/PmTimer.h"

#include <algorithm>

namespace sbsim {

std::vector<PulseView> Register40Pulses(const std::vector<BoardRegisterWrite> &writes,
                                        std::optional<uint8_t> resetValue) {
  std::vector<PulseView> pulses;
  std::optional<bool> high;
  // Without a reset value the level is unknown until the first write. It is then taken as high, so
  // a first write of 0 opens a pulse and a first write of 1 ends nothing.
  if (resetValue) {
    high = (*resetValue & 0x10) != 0;
  }
  for (const BoardRegisterWrite &write : writes) {
    if (write.index != 0x40) {
      continue;
    }
    bool bit = (write.value & 0x10) != 0;
    // Only a change from high to low opens a pulse, so repeated writes of 0 extend it. Writes 0x00
    // at 5, 0x00 at 7 and 0x10 at 9 give one pulse from 5 to 9. One never ended keeps riseNs
    // empty.
    if (!bit && high.value_or(true)) {
      pulses.push_back({write.time, std::nullopt});
    } else if (bit && !high.value_or(true) && !pulses.empty() && !pulses.back().riseNs) {
      pulses.back().riseNs = write.time;
    }
    high = bit;
  }
  return pulses;
}

std::vector<BusyWait> PollRuns(const Recorder &recorder, const std::function<bool(const PortAccess &)> &isPoll) {
  std::vector<BusyWait> waits;
  std::optional<BusyWait> current;
  // Ends the current run and keeps it only from two polls up, since a single read is no wait.
  auto close = [&] {
    if (current && current->polls >= 2) waits.push_back(*current);
    current.reset();
  };
  for (const PortAccess &access : recorder.ports) {
    if (!isPoll(access)) {
      close();
      continue;
    }
    if (!current) current = BusyWait{access.time, access.time, 0};
    current->endNs = access.LastTime();
    // One entry can stand for many accesses, so a single entry with count 5 is already a run.
    current->polls += access.count;
  }
  // A run may last to the end of the record, with no other access to close it.
  close();
  return waits;
}

std::vector<BusyWait> BusyWaits(const Recorder &recorder) {
  return PollRuns(recorder, [](const PortAccess &access) {
    return access.direction == Direction::Read && access.port == PmTimer::kPort;
  });
}

// Each line's text is taken at once, from its first byte up to the newline.
std::vector<ConsoleLine> ConsoleLines(const UartLine &line) {
  std::vector<ConsoleLine> lines;
  const std::vector<WireByte> &wire = line.wire;
  for (auto begin = wire.begin(); begin != wire.end();) {
    auto end = std::find_if(begin, wire.end(), [](const WireByte &byte) { return byte.value == '\n'; });
    ConsoleLine &console = lines.emplace_back(ConsoleLine{begin->time, std::string(end - begin, '\0')});
    std::transform(begin, end, console.text.begin(), [](const WireByte &byte) { return static_cast<char>(byte.value); });
    // A last line without a newline is kept as it stands. When the wire ends in a newline, the
    // loop stops without adding an empty line.
    if (end == wire.end()) break;
    if (!console.text.empty() && console.text.back() == '\r') console.text.pop_back();
    begin = end + 1;
  }
  return lines;
}

}  // namespace sbsim
