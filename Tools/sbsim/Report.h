// The report of a run: one model, built section by section from the machine's
// Recorder and device state, and shown as text or as JSON.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DeviceViews.h"
#include "Run.h"

namespace sbsim {

struct SmmMessageView {
  TimeNs timeNs = 0;
  std::string headerGuid;
  uint64_t messageLength = 0;
  uint32_t vatroXhciPfa = 0, tolmXhciPfa = 0;
  uint64_t size = 0;
  size_t bytes = 0;  // how many bytes were sent (none for a null buffer)
  EFI_STATUS status = 0;
};

struct SiblingCallView {
  TimeNs timeNs = 0;
  std::string protocol, operation;
  std::vector<uint64_t> args;
  std::string text;
};



// The low pulse on board register 0x40 bit 4: written 0, then 1.
struct PulseView {
  TimeNs fallNs = 0;
  std::optional<TimeNs> riseNs;
};


struct ProtocolView {
  std::string guid;
  std::string name;  // a known protocol's name, or empty
  uint64_t handle = 0;
};

struct LiveAllocationView {
  uint64_t sequence = 0;
  size_t size = 0;
  uint32_t type = 0;
};

struct PoolView {
  uint64_t outstanding = 0, outstandingBytes = 0, badFrees = 0;
  std::vector<LiveAllocationView> live;
};

struct FaultView {
  TimeNs timeNs = 0;
  std::string text;
};

struct Report {
  std::string board;
  std::string image;      // "host" | "firmware"
  std::string imagePath;
  std::optional<EFI_STATUS> entryStatus;  // nothing: the watchdog stopped the entry
  TimeNs entryNs = 0;
  std::vector<StepView> steps;
  UsbInfoView sbUsbInfo;
  HcLocationsView usbHcLocation;
  std::vector<SmmMessageView> smmMessages;
  std::vector<SiblingCallView> siblingCalls;
  std::map<uint16_t, UartView> uarts;
  SuperIoView superIo;
  std::map<uint8_t, uint8_t> boardRegisters;
  std::vector<BoardRegisterWrite> boardRegisterWrites;
  std::vector<PulseView> pulses;
  std::vector<GpioView> gpio;
  std::vector<uint32_t> postCodes;
  uint64_t breakpoints = 0;
  std::vector<std::string> assertions;
  std::vector<ProtocolView> protocols;
  PoolView pool;
  std::vector<FaultView> faults;
  TimeNs virtualNs = 0;
};

// The debug UARTs, in the order the report lists them.
inline constexpr uint16_t kUartBases[] = {0x3F8, 0x2F8};

// The whole report of a finished run.
Report BuildReport(Run &run);

// ---- the sections, each a view of the record or of device state ----
void ReportEntry(Run &run, Report &report);
void ReportSteps(Run &run, Report &report);
void ReportUsbInfo(Run &run, Report &report);
void ReportHcLocations(Run &run, Report &report);
void ReportSmmMessages(Run &run, Report &report);
void ReportSiblingCalls(Run &run, Report &report);
void ReportUarts(Run &run, Report &report);
void ReportSuperIo(Run &run, Report &report);
void ReportBoardRegisters(Run &run, Report &report);
void ReportGpio(Run &run, Report &report);
void ReportDiagnostics(Run &run, Report &report);  // post codes, breakpoints, assertions
void ReportProtocols(Run &run, Report &report);
void ReportPool(Run &run, Report &report);
void ReportFaults(Run &run, Report &report);

// ---- views of the record, usable on any record ----
// Each write of 0 to register 0x40 bit 4 and the write of 1 that ends it.
std::vector<PulseView> Register40Pulses(const std::vector<BoardRegisterWrite> &writes,
                                        std::optional<uint8_t> resetValue);
// Values written to the halt-marker port 0xE8.
std::vector<uint32_t> PostCodes(const Recorder &recorder);
// Runs of two or more back-to-back reads of the PM timer (port 0x408): busy waits.
struct BusyWait {
  TimeNs startNs, endNs;
  uint64_t polls;
};
std::vector<BusyWait> BusyWaits(const Recorder &recorder);

// ---- outputs ----
std::string ReportText(const Report &report);
nlohmann::ordered_json ReportJson(const Report &report);
// The device-path text of a view, or a short description of why there is none.
std::string DevicePathDisplay(const DevicePathView &path);

}  // namespace sbsim
