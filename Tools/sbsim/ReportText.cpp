// The report as text for a terminal: short sections, aligned columns, and only
// the sections that have something to say beyond the always-shown ones.
#include <cstdarg>
#include <cstdio>

#include "Report.h"
#include "Status.h"

namespace sbsim {
namespace {

// The attribute lets the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it there on a definition.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
  // vsnprintf never writes past the buffer and always ends it with a NUL, so anything beyond 511
  // characters is cut off. Text of unknown length is better appended to the string directly, as
  // Indented does.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Us(TimeNs ns) {
  // Whole microseconds are printed without a fraction and others with three digits, which is exact
  // to the nanosecond: 2000 ns gives "2", 1500 ns gives "1.500".
  if (ns % kNsPerUs == 0) {
    return Format("%llu", static_cast<unsigned long long>(ns / kNsPerUs));
  }
  return Format("%.3f", static_cast<double>(ns) / kNsPerUs);
}

// A virtual time with a unit that keeps it short.
std::string Duration(TimeNs ns) {
  // Milliseconds start only at 10 ms, so 9 ms reads "9000 us" and 12 ms reads "12.000 ms".
  if (ns >= kNsPerSecond) return Format("%.3f s", static_cast<double>(ns) / kNsPerSecond);
  if (ns >= 10 * kNsPerMs) return Format("%.3f ms", static_cast<double>(ns) / kNsPerMs);
  return Us(ns) + " us";
}

// A PFA value as bus:device.function and port.
std::string Pfa(uint32_t pfa) {
  // Zero means that no port is set, so it must be caught before the decoding below, which
  // subtracts one from the port field.
  if (pfa == 0) {
    return "-";
  }
  // Bus is in bits 31:24, device in 23:19, function in 18:16, and the low 16 bits hold the port
  // number plus one. So 0x00A00003 prints as 00:14.0 port 2, followed by the raw value.
  unsigned bus = pfa >> 24, device = (pfa >> 19) & 0x1F, function = (pfa >> 16) & 7;
  return Format("%02X:%02X.%u port %u  (0x%08X)", bus, device, function, (pfa & 0xFFFF) - 1, pfa);
}

// The numbers are UEFI memory types; the ones not listed share the name "other".
const char *MemoryTypeName(uint32_t type) {
  switch (type) {
    case 1: return "LoaderData";
    case 3: return "BootServicesCode";
    case 4: return "BootServicesData";
    case 5: return "RuntimeServicesCode";
    case 6: return "RuntimeServicesData";
    default: return "other";
  }
}

// The blank line in front separates sections, so callers add none of their own.
void Heading(std::string &out, const std::string &title) { out += "\n" + title + "\n"; }

// An unreadable record gives one line with its address and nothing else. For a valid one, portPfa
// must hold at least 11 entries and hcDevicePath at least 2, because they are indexed without a
// size check.
void UsbInfoText(std::string &out, const UsbInfoView &info, const std::string &indent) {
  if (!info.valid) {
    out += indent + Format("record at 0x%llX cannot be read\n", static_cast<unsigned long long>(info.address));
    return;
  }
  out += indent + Format("PortCount %u\n", info.portCount);
  out += indent + "slot  PortDevicePath                                  PortPfa\n";
  // There is one more PFA than there are device paths, so the path index is checked against its
  // vector and the last slot can show a PFA with a blank path.
  for (size_t i = 0; i < 11; ++i) {
    std::string path = i < info.portDevicePath.size() ? DevicePathDisplay(info.portDevicePath[i]) : "";
    // A slot is left out only when it has neither a path nor a PFA; a null path with a non-zero
    // PFA is still shown. Skipping does not renumber, so slot numbers may have gaps.
    bool empty = (i >= info.portDevicePath.size() || info.portDevicePath[i].null) && info.portPfa[i] == 0;
    if (empty) {
      continue;
    }
    out += indent + Format("%4zu  %-46s  %s\n", i + 1, path.c_str(), Pfa(info.portPfa[i]).c_str());
  }
  out += indent + "VatroPortPfa    " + Pfa(info.vatroPortPfa) + "\n";
  out += indent + "TolmPortPfa     " + Pfa(info.tolmPortPfa) + "\n";
  out += indent + "HcDevicePath    " + DevicePathDisplay(info.hcDevicePath[0]) + ", " +
         DevicePathDisplay(info.hcDevicePath[1]) + "\n";
  out += indent + "FixedDevicePath " + DevicePathDisplay(info.fixedDevicePath) + "\n";
  if (!info.reservedBytesZero) {
    out += indent + "reserved bytes  NOT all zero\n";
  }
}

// As with UsbInfoText, an unreadable array is reported by its address alone. Controllers are
// numbered from 1, and an absent one is still listed with its location.
void HcLocationsText(std::string &out, const HcLocationsView &view, const std::string &indent) {
  if (!view.valid) {
    out += indent + Format("array at 0x%llX cannot be read\n", static_cast<unsigned long long>(view.address));
    return;
  }
  for (size_t i = 0; i < view.locations.size(); ++i) {
    // "absent " carries a trailing blank so that it is as wide as "present" and the columns after
    // it line up.
    const HcLocationView &location = view.locations[i];
    out += indent + Format("controller %zu  %s  segment %llu  %02llX:%02llX.%llu\n", i + 1,
                           location.present ? "present" : "absent ", static_cast<unsigned long long>(location.segment),
                           static_cast<unsigned long long>(location.bus), static_cast<unsigned long long>(location.device),
                           static_cast<unsigned long long>(location.function));
  }
}

// Gives the last column of the steps table. Records are too long for a row, so their overloads
// refer to the sections ReportText prints after the table.
struct ResultText {
  std::string operator()(std::monostate) const { return ""; }
  std::string operator()(uint32_t revision) const { return Format("revision 0x%08X", revision); }
  std::string operator()(const UsbInfoView &) const { return "record below"; }
  std::string operator()(const HcLocationsView &) const { return "locations below"; }
  std::string operator()(uint8_t value) const { return Format("value %u", value); }
  std::string operator()(const std::string &note) const { return note; }
};

// The stop is tested before the status, so a step stopped by the watchdog reads WATCHDOG whatever
// status it holds.
std::string StatusText(const std::optional<EFI_STATUS> &status, bool stopped) {
  if (stopped) return "WATCHDOG";
  if (!status) return "-";
  return StatusName(*status);
}

// Prefixes each line of the text, dropping one carriage return before the line break. Empty lines
// are kept, but a final newline starts no extra line: "a\r\n\nb" gives "a", an empty line and "b".
// An empty text adds nothing.
void Indented(std::string &out, const std::string &text, const std::string &indent) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += indent + line + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

// Builds the report from top to bottom in one string. Sections such as messages, calls and faults
// always appear and say "none" when empty, while register, GPIO and diagnostic sections appear
// only when they have content.
std::string ReportText(const Report &report) {
  std::string out;
  out += Format("board    %s\n", report.board.c_str());
  out += Format("image    %s  %s\n", report.image.c_str(), report.imagePath.c_str());
  // The string StatusName returns lives until the end of the whole statement, so its c_str() is
  // still valid while Format copies it.
  out += Format("entry    %-16s %s\n",
                report.entryStatus ? StatusName(*report.entryStatus).c_str() : "stopped by the watchdog",
                Duration(report.entryNs).c_str());

  Heading(out, "steps                                      status            at us    took");
  for (size_t i = 0; i < report.steps.size(); ++i) {
    const StepView &step = report.steps[i];
    std::string result = std::visit(ResultText{}, step.result);
    // The columns have fixed minimum widths matching the heading above. A longer title is not cut;
    // it pushes the rest of its row to the right.
    out += Format("%4zu  %-36s %-14s %8s  %9s  %s\n", i + 1, step.title.c_str(),
                  StatusText(step.status, step.stopped).c_str(), Us(step.startNs).c_str(),
                  Duration(step.endNs - step.startNs).c_str(), result.c_str());
  }
  if (report.steps.empty()) {
    out += "      (no steps)\n";
  }
  // Remembers whether some step already showed an SbUsbInfo record. A locations result does not
  // count, but a record that could not be read does.
  bool recordShown = false;
  for (size_t i = 0; i < report.steps.size(); ++i) {
    const StepView &step = report.steps[i];
    if (const auto *info = std::get_if<UsbInfoView>(&step.result)) {
      Heading(out, Format("step %zu: SbUsbInfo", i + 1));
      UsbInfoText(out, *info, "  ");
      recordShown = true;
    } else if (const auto *locations = std::get_if<HcLocationsView>(&step.result)) {
      Heading(out, Format("step %zu: UsbHcLocation", i + 1));
      HcLocationsText(out, *locations, "  ");
    }
  }
  // The final record is printed only when no step showed one and it could be read, so it never
  // follows a step's copy.
  if (!recordShown && report.sbUsbInfo.valid) {
    Heading(out, "SbUsbInfo at the end");
    UsbInfoText(out, report.sbUsbInfo, "  ");
  }

  Heading(out, "SMM messages");
  for (const SmmMessageView &message : report.smmMessages) {
    // A message without a header GUID is marked as such, so the column is never blank.
    out += Format("  at %s us  %s  length %llu  size %llu  -> %s\n", Us(message.timeNs).c_str(),
                  message.headerGuid.empty() ? "(no header)" : message.headerGuid.c_str(),
                  static_cast<unsigned long long>(message.messageLength), static_cast<unsigned long long>(message.size),
                  StatusName(message.status).c_str());
    out += "    VatroXhciPfa  " + Pfa(message.vatroXhciPfa) + "\n";
    out += "    TolmXhciPfa   " + Pfa(message.tolmXhciPfa) + "\n";
  }
  if (report.smmMessages.empty()) out += "  none\n";

  Heading(out, "calls into sibling protocols");
  for (const SiblingCallView &call : report.siblingCalls) {
    std::string args;
    if (!call.text.empty()) args = "\"" + call.text + "\"";
    for (uint64_t arg : call.args) {
      // The separator depends on what is already in the list, so it works with or without a
      // leading text: "P1" and 16 give "P1", 0x10.
      args += (args.empty() ? "" : ", ") + Format("0x%llX", static_cast<unsigned long long>(arg));
    }
    out += Format("  %10s us  %-40s\n", Us(call.timeNs).c_str(),
                  (call.protocol + "." + call.operation + "(" + args + ")").c_str());
  }
  if (report.siblingCalls.empty()) out += "  none\n";

  // Register writes alone are enough to show this section, which then says that there was no pulse
  // and still gives the number of writes.
  if (!report.pulses.empty() || !report.boardRegisterWrites.empty()) {
    Heading(out, "board register 0x40 bit 4");
    for (const PulseView &pulse : report.pulses) {
      // riseNs is empty when the bit was still low at the end of the recording, so it must be
      // tested before it is dereferenced for the duration.
      if (pulse.riseNs) {
        out += Format("  low from %s us to %s us: %s\n", Us(pulse.fallNs).c_str(), Us(*pulse.riseNs).c_str(),
                      Duration(*pulse.riseNs - pulse.fallNs).c_str());
      } else {
        out += Format("  low from %s us, never raised again\n", Us(pulse.fallNs).c_str());
      }
    }
    if (report.pulses.empty()) out += "  no pulse\n";
    out += Format("  %zu board register writes\n", report.boardRegisterWrites.size());
  }

  for (uint16_t base : kUartBases) {
    auto found = report.uarts.find(base);
    // A base the report has no entry for gets a default UartView, so its heading shows zeros and
    // its body "(nothing sent)". The conditional makes a copy, which the reference keeps alive.
    const UartView &uart = found == report.uarts.end() ? UartView{} : found->second;
    Heading(out, Format("UART 0x%X  lcr 0x%02X  divisor %u  fcr 0x%02X  mcr 0x%02X  %zu bytes", base, uart.lcr,
                        uart.divisor, uart.fcr, uart.mcr, uart.text.size()));
    if (uart.text.empty()) {
      out += "  (nothing sent)\n";
    } else {
      Indented(out, uart.text, "  | ");
    }
  }
  out += Format("\nSuper I/O  %llu writes  UART3 %s  UART2 %s\n", static_cast<unsigned long long>(report.superIo.writes),
                report.superIo.uart3Active ? "active" : "inactive", report.superIo.uart2Active ? "active" : "inactive");

  if (!report.gpio.empty()) {
    Heading(out, "GPIO pins");
    for (const GpioView &pin : report.gpio) {
      out += Format("  socket %u die %u pin %3u  control 0x%08X\n", pin.socket, pin.die, pin.pin, pin.control);
    }
  }
  // The three kinds share one section, and any of them is enough to show it. Assertions are
  // appended without Format, so their length is not limited.
  if (!report.postCodes.empty() || report.breakpoints != 0 || !report.assertions.empty()) {
    Heading(out, "diagnostics");
    for (uint32_t code : report.postCodes) out += Format("  port 0xE8 <- 0x%08X\n", code);
    if (report.breakpoints != 0)
      out += Format("  breakpoints taken: %llu\n", static_cast<unsigned long long>(report.breakpoints));
    for (const std::string &assertion : report.assertions) out += "  " + assertion + "\n";
  }

  Heading(out, "protocols");
  for (const ProtocolView &protocol : report.protocols) {
    out += Format("  handle %3llu  %s  %s\n", static_cast<unsigned long long>(protocol.handle), protocol.guid.c_str(),
                  protocol.name.c_str());
  }

  // The totals come from counters in the report, not from counting the list printed below them.
  Heading(out, Format("pool  %llu allocations live, %llu bytes; %llu bad frees",
                      static_cast<unsigned long long>(report.pool.outstanding),
                      static_cast<unsigned long long>(report.pool.outstandingBytes),
                      static_cast<unsigned long long>(report.pool.badFrees)));
  for (const LiveAllocationView &live : report.pool.live) {
    // The sequence number is left-aligned in five places so that the sizes line up.
    out += Format("  #%-5llu %6zu bytes  %s\n", static_cast<unsigned long long>(live.sequence), live.size,
                  MemoryTypeName(live.type));
  }

  Heading(out, "faults");
  for (const FaultView &fault : report.faults) {
    out += Format("  at %s us  %s\n", Us(fault.timeNs).c_str(), fault.text.c_str());
  }
  if (report.faults.empty()) out += "  none\n";

  // The total is printed last, in the same unit steps as the step durations.
  out += Format("\nvirtual time  %s\n", Duration(report.virtualNs).c_str());
  return out;
}

}  // namespace sbsim
