// A board: everything a run of the driver needs to know of the machine it boots
// on, as plain data. The board file is parsed into this; tests build it in code.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Core/Clock.h"
#include "Core/Pool.h"
#include "Services/FaultPlan.h"
#include "Siblings/UsbPortTable.h"
#include <Uefi/UefiBaseType.h>

namespace sbsim {

struct UartReset {
  uint8_t lcr = 0x00;
  uint16_t divisor = 0x0C;
  bool fifo = false;
  bool cts = true;
  bool dsr = true;
};

// A register instance behind a data fabric's indirect access (function 4,
// registers 0x5C/0x98).
struct FabricInstanceSpec {
  uint8_t function = 0;
  uint16_t offset = 0;
  uint8_t instance = 0;
  uint32_t value = 0;
};

struct DieSpec {
  uint8_t socket = 0;
  uint8_t die = 0;
  uint8_t rootBus = 0;
  std::vector<FabricInstanceSpec> instanceRegisters;
};

struct PciFunctionSpec {
  uint16_t segment = 0;
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  std::u16string devicePath;
};

struct GpioPinSpec {
  uint8_t socket = 0;
  uint8_t die = 0;
  uint8_t pin = 0;
  uint32_t control = 0;
};

struct UsbPortTableSpec {
  std::vector<UsbPortSpec> ports;
  std::vector<std::optional<std::u16string>> hostControllers;
  bool noTable = false;                       // GetPortTable succeeds but hands out no table
  std::optional<EFI_STATUS> portCountStatus = std::nullopt;  // GetPortCount fails with it, writing nothing
};

// An attribute's value, or the status its read fails with.
using AttributeValue = std::variant<std::u16string, EFI_STATUS>;

struct PciLocation {
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
};

// Hardware that fails: devices that do not answer (reads all-ones, writes
// dropped), PCI functions whose configuration reads end in a master abort, and
// I/O registers stuck at a value.
struct DeviceFaults {
  bool superIoAbsent = false;  // its configuration ports and both UARTs behind it
  bool uart3Absent = false;    // logical device 3 (0x3F8 at reset): activating it decodes nothing
  bool uart2Absent = false;    // logical device 2 (0x2F8 at reset)
  std::vector<PciLocation> absentPci;
  std::vector<PciLocation> pciReadsAbort;
  std::map<uint16_t, uint8_t> stuckPorts;  // port → the byte every read of it sees
};

struct FaultSpec {
  std::optional<uint64_t> failAllocatePool;             // the Nth allocation of the run fails
  std::map<std::string, EFI_STATUS> failInstall;         // GUID text → InstallMultiple status
  std::optional<EFI_STATUS> failCreateEvent;
  std::optional<EFI_STATUS> failRegisterProtocolNotify;
  std::vector<FaultRule> rules;  // after the shorthands above, in the board's order
  DeviceFaults devices;
};

struct Board {
  std::string name = "board";
  uint8_t apicId = 0;
  TimeNs portAccessNs = 1 * kNsPerUs;
  TimeNs watchdogNs = 10 * kNsPerSecond;
  uint64_t memoryBytes = Pool::kDefaultMemoryBytes;  // all that pool may hand out, blocks and guards
  std::map<uint8_t, uint8_t> cmos;
  std::optional<uint32_t> debugLevelHob;
  bool uart3Active = false;
  bool uart2Active = false;
  std::map<uint16_t, UartReset> uarts;  // by base: 0x3F8, 0x2F8
  std::map<uint8_t, uint8_t> boardRegisters;
  std::vector<DieSpec> dies;
  std::vector<PciFunctionSpec> pciFunctions;
  std::vector<GpioPinSpec> gpio;
  std::optional<UsbPortTableSpec> usbPortTable;                   // absent: not installed
  std::optional<std::map<std::u16string, AttributeValue>> attributes;  // absent: not installed
  std::map<std::u16string, std::u16string> attributeTextOnFailure;    // what a failing read leaves in the buffer
  std::optional<uint16_t> systemId;                               // absent: PlatformInfo not installed
  bool usbPortControl = false;
  bool mc5744 = false;
  std::optional<EFI_STATUS> smmCommunication;  // the status Communicate returns; absent: not installed
  bool csmUsbTriggerAtEntry = false;   // an instance of the trigger protocol is there before the entry
  bool otherSbServiceAtEntry = false;  // another driver's service-protocol instance is there before the entry
  FaultSpec faults;
};

// A board with every sibling protocol the services need installed, with
// neutral content: no port, one host controller, no attribute set, a platform
// identity with no disable policy. Tests, fuzz targets and benchmarks start
// from it.
inline Board NeutralBoard(std::string name) {
  Board board;
  board.name = std::move(name);
  board.usbPortTable = UsbPortTableSpec{{}, {u"PciRoot(0x0)/Pci(0x7,0x1)"}};
  board.attributes = std::map<std::u16string, AttributeValue>{};
  board.systemId = 2042;
  board.usbPortControl = true;
  board.mc5744 = true;
  return board;
}

}  // namespace sbsim
