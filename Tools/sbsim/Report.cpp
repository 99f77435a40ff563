/*
 * Turns a finished run into one Report: every section function reads the machine's Recorder, the
 * simulated devices or values kept in the Run, and fills its own fields of the shared Report.
 * BuildReport calls the sections one after another, and nearly all of them stand alone; the
 * assertions, though, are searched for in UART text that an earlier section stored. The functions
 * at the end work on a Recorder, a list of register writes or a view alone, so they need no Run.
 */
#include "Report.h"

#include <algorithm>

#include <Protocol/DebugMask.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciIo.h>
#include <Protocol/SbServiceProtocol.h>
#include <Protocol/SiblingProtocols.h>
#include <Protocol/SmmCommunication.h>

#include "Decode.h"

namespace sbsim {
namespace {

constexpr uint16_t kHaltMarkerPort = 0xE8;
constexpr uint16_t kPmTimerPort = 0x408;
constexpr uint16_t kSuperIoIndexPort = 0x4E;
constexpr uint16_t kSuperIoDataPort = 0x4F;

struct KnownProtocol {
  const EFI_GUID *guid;
  const char *name;
};

// Looked up by GUID in ReportProtocols. A protocol that is not in this table is still reported,
// with its GUID and an empty name.
const KnownProtocol kKnownProtocols[] = {
    {&gOrvaSbServiceProtocolGuid, "SbServiceProtocol"},
    {&gEfiDebugMaskProtocolGuid, "DebugMask"},
    {&gEfiLoadedImageProtocolGuid, "LoadedImage"},
    {&gEfiDevicePathProtocolGuid, "DevicePath"},
    {&gEfiPciIoProtocolGuid, "PciIo"},
    {&gEfiSmmCommunicationProtocolGuid, "SmmCommunication"},
    {&gUsbPortTableProtocolGuid, "UsbPortTable"},
    {&gAttributeReadProtocolGuid, "AttributeRead"},
    {&gPlatformInfoProtocolGuid, "PlatformInfo"},
    {&gUsbPortControlProtocolGuid, "UsbPortControl"},
    {&gMc5744ProtocolGuid, "Mc5744"},
    {&gCsmUsbTriggerProtocolGuid, "CsmUsbTrigger"},
};

// Bytes past the end of the buffer count as zero, so a short message gives a smaller number and
// not an out-of-range read. The bytes 34 12 at the offset give 0x1234. The length may be at most
// 8, since a larger one would shift by 64 bits or more.
uint64_t LittleEndian(const std::vector<uint8_t> &bytes, size_t offset, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < length && offset + i < bytes.size(); ++i) {
    value |= uint64_t{bytes[offset + i]} << (8 * i);
  }
  return value;
}

}  // namespace

Report BuildReport(Run &run) {
  Report report;
  ReportEntry(run, report);
  ReportSteps(run, report);
  ReportUsbInfo(run, report);
  ReportHcLocations(run, report);
  ReportSmmMessages(run, report);
  ReportSiblingCalls(run, report);
  ReportUarts(run, report);
  ReportSuperIo(run, report);
  ReportBoardRegisters(run, report);
  ReportGpio(run, report);
  // Has to follow ReportUarts, because it takes the assertion lines from report.uarts; run
  // earlier, it would find that map empty and list none.
  ReportDiagnostics(run, report);
  ReportProtocols(run, report);
  ReportPool(run, report);
  ReportFaults(run, report);
  return report;
}

void ReportEntry(Run &run, Report &report) {
  report.board = run.file().board.name;
  std::optional<ImageKind> kind = run.machine().LoadedImageKind();
  // An image kind is there only when an image is loaded; otherwise the report says "none".
  report.image = kind ? ImageKindName(*kind) : "none";
  report.imagePath = run.options().imagePath;
  report.entryStatus = run.entryStatus;
  report.entryNs = run.entryEndNs - run.entryStartNs;
  report.virtualNs = run.machine().clock().Now();
}

void ReportSteps(Run &run, Report &report) { report.steps = run.steps; }

void ReportUsbInfo(Run &run, Report &report) {
  report.sbUsbInfo = DecodeUsbInfo(run.simulated(), run.usbInfo);
}

void ReportHcLocations(Run &run, Report &report) {
  report.usbHcLocation = DecodeHcLocations(run.simulated(), run.hcLocations);
}

void ReportSmmMessages(Run &run, Report &report) {
  for (const SmmMessage &message : run.simulated().siblings().smmCommunication.Messages()) {
    SmmMessageView view;
    view.timeNs = message.time;
    view.size = message.size;
    view.status = message.status;
    view.bytes = message.bytes.size();
    // With fewer than 16 bytes there is no whole GUID to copy, and headerGuid stays empty.
    if (message.bytes.size() >= sizeof(EFI_GUID)) {
      EFI_GUID guid;
      std::memcpy(&guid, message.bytes.data(), sizeof guid);
      view.headerGuid = GuidText(guid);
    }
    // The header is a 16-byte GUID and an 8-byte length, so the payload starts at offset 24 with
    // two 32-bit values. A message of 28 bytes still gives the first of them, while the second
    // reads as 0; view.bytes tells such a zero from one that was sent.
    view.messageLength = LittleEndian(message.bytes, 16, 8);
    view.vatroXhciPfa = static_cast<uint32_t>(LittleEndian(message.bytes, 24, 4));
    view.tolmXhciPfa = static_cast<uint32_t>(LittleEndian(message.bytes, 28, 4));
    report.smmMessages.push_back(view);
  }
}

void ReportSiblingCalls(Run &run, Report &report) {
  for (const SiblingCall &call : run.machine().recorder().siblingCalls) {
    report.siblingCalls.push_back({call.time, call.protocol, call.operation, call.args, call.text});
  }
}

void ReportUarts(Run &run, Report &report) {
  for (uint16_t base : kUartBases) {
    // Each base gets an entry, a default one when the UART has no state to show, so readers of the
    // map find both.
    report.uarts[base] = UartState(run.simulated(), base).value_or(UartView{});
  }
}

void ReportSuperIo(Run &run, Report &report) {
  report.superIo = SuperIoState(run.simulated()).value_or(SuperIoView{});
  // The count comes from the port trace and replaces whatever the device view held. Index and data
  // writes both count: selecting a register and then writing it adds 2.
  report.superIo.writes = 0;
  for (const PortAccess &access : run.machine().recorder().ports) {
    if (access.direction == Direction::Write &&
        (access.port == kSuperIoIndexPort || access.port == kSuperIoDataPort)) {
      report.superIo.writes++;
    }
  }
}

void ReportBoardRegisters(Run &run, Report &report) {
  const Board &board = run.file().board;
  report.boardRegisterWrites = run.machine().recorder().boardRegisterWrites;
  // The registers the board names and those the run wrote, as they are now.
  std::map<uint8_t, uint8_t> now = BoardRegisterState(run.simulated());
  // A register missing from the device state shows as 0, because indexing the local map adds it.
  for (const auto &[index, value] : board.boardRegisters) report.boardRegisters[index] = now[index];
  for (const BoardRegisterWrite &write : report.boardRegisterWrites) report.boardRegisters[write.index] = now[write.index];
  std::optional<uint8_t> reset;
  // When the board file does not name register 0x40 its reset value stays unknown, which
  // Register40Pulses treats as high.
  if (auto found = board.boardRegisters.find(0x40); found != board.boardRegisters.end()) {
    reset = found->second;
  }
  report.pulses = Register40Pulses(report.boardRegisterWrites, reset);
}

void ReportGpio(Run &run, Report &report) { report.gpio = GpioState(run.simulated()); }

void ReportDiagnostics(Run &run, Report &report) {
  const Recorder &recorder = run.machine().recorder();
  report.postCodes = PostCodes(recorder);
  report.breakpoints = recorder.breakpoints;
  // Both UARTs carry the same messages; take the first that has text.
  const std::string *text = nullptr;
  // The map is ordered by base, so 0x2F8 comes before 0x3F8; the test on the base lets 0x3F8 take
  // over when both have text.
  for (const auto &[base, uart] : report.uarts) {
    if (!uart.text.empty() && (text == nullptr || base == 0x3F8)) {
      text = &uart.text;
    }
  }
  if (text == nullptr) {
    return;
  }
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    std::string line = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only a match at position 0 counts, so a line that mentions ASSERT further on is not taken.
    if (line.rfind("ASSERT ", 0) == 0 || line.rfind("ASSERT_EFI_ERROR", 0) == 0) {
      report.assertions.push_back(line);
    }
    // The last line may lack a line feed; it has been checked by now, and there is no next start
    // to move to.
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
}

void ReportProtocols(Run &run, Report &report) {
  for (const HandleInfo &handle : run.machine().boot().Handles()) {
    for (const ProtocolInstance &protocol : handle.protocols) {
      ProtocolView view{GuidText(protocol.guid), "", handle.number};
      for (const KnownProtocol &known : kKnownProtocols) {
        if (SameGuid(*known.guid, protocol.guid)) {
          view.name = known.name;
        }
      }
      report.protocols.push_back(view);
    }
  }
}

void ReportPool(Run &run, Report &report) {
  const Pool &pool = run.machine().pool();
  report.pool.outstanding = pool.Live().size();
  report.pool.outstandingBytes = pool.LiveBytes();
  report.pool.badFrees = pool.BadFrees();
  for (const auto &[address, allocation] : pool.Live()) {
    report.pool.live.push_back({allocation.sequence, allocation.size, static_cast<uint32_t>(allocation.type)});
  }
  // Sorted by sequence number so that the list does not depend on the addresses the allocations
  // got.
  std::sort(report.pool.live.begin(), report.pool.live.end(),
            [](const LiveAllocationView &a, const LiveAllocationView &b) { return a.sequence < b.sequence; });
}

void ReportFaults(Run &run, Report &report) {
  for (const Fault &fault : run.machine().recorder().faults) {
    report.faults.push_back({fault.time, fault.text});
  }
}

// ---- views of the port trace ----

std::vector<PulseView> Register40Pulses(const std::vector<BoardRegisterWrite> &writes,
                                        std::optional<uint8_t> resetValue) {
  std::vector<PulseView> pulses;
  std::optional<bool> high;
  if (resetValue) {
    high = (*resetValue & 0x10) != 0;
  }
  for (const BoardRegisterWrite &write : writes) {
    if (write.index != 0x40) {
      continue;
    }
    bool bit = (write.value & 0x10) != 0;
    // Only a change from high to low starts a pulse, so a repeated write of 0 adds nothing. With
    // reset value 0x10, writes of 0x00 at 100 and 0x10 at 350 give one pulse from 100 to 350;
    // without the second write riseNs stays empty. If the register resets low, the first write of
    // 1 has no pulse to end.
    if (!bit && high.value_or(true)) {
      pulses.push_back({write.time, std::nullopt});
    } else if (bit && !high.value_or(true) && !pulses.empty() && !pulses.back().riseNs) {
      pulses.back().riseNs = write.time;
    }
    high = bit;
  }
  return pulses;
}

std::vector<uint32_t> PostCodes(const Recorder &recorder) {
  std::vector<uint32_t> codes;
  for (const PortAccess &access : recorder.ports) {
    if (access.direction == Direction::Write && access.port == kHaltMarkerPort) {
      codes.push_back(access.value);
    }
  }
  return codes;
}

// Any other port access ends a run, and a run of one read is dropped. Reads at 100, 200 and 300
// followed by a write give a wait from 100 to 300 with 3 polls; endNs is the time of the last
// read, not of the access after it.
std::vector<BusyWait> BusyWaits(const Recorder &recorder) {
  std::vector<BusyWait> waits;
  std::optional<BusyWait> current;
  for (const PortAccess &access : recorder.ports) {
    bool poll = access.direction == Direction::Read && access.port == kPmTimerPort;
    if (poll) {
      if (current) {
        current->endNs = access.time;
        current->polls++;
      } else {
        current = BusyWait{access.time, access.time, 1};
      }
      continue;
    }
    if (current && current->polls >= 2) {
      waits.push_back(*current);
    }
    current.reset();
  }
  // A run that lasts to the end of the record has no later access to close it, so it is added
  // here.
  if (current && current->polls >= 2) {
    waits.push_back(*current);
  }
  return waits;
}

std::string DevicePathDisplay(const DevicePathView &path) {
  if (path.null) {
    return "(null)";
  }
  if (path.text) {
    return *path.text;
  }
  char text[96];
  // The buffer bounds the result to 95 characters; a longer problem text is cut off.
  std::snprintf(text, sizeof text, "(0x%llX: %s)", static_cast<unsigned long long>(path.address), path.problem.c_str());
  return text;
}

}  // namespace sbsim
