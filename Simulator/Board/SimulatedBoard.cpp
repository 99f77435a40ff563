// Building a Machine from a Board: devices, chipset, PCI controllers, sibling protocols, faults.
#include "Board/SimulatedBoard.h"

#include <algorithm>

#include "Devices/BoardRegisterFile.h"

#include "Devices/DataFabric.h"
#include "Machine/PortMap.h"
#include "Devices/RootComplex.h"

#include <string>

namespace sbsim {
namespace {

// Turns a board description into a running machine in stages: the options are copied into the
// machine's constructor, the board is checked, then port devices, chipset, PCI controllers and
// sibling protocols are added, and faults come last. The stages hand results on through members:
// the port-device stage sets the PCI host bridge pointer that the chipset and fault stages
// dereference, and the chipset stage fills the GPIO map that pin lookups read. The accessors at
// the end serve a board that is already built.
MachineOptions OptionsOf(const Board &board) {
  MachineOptions options;
  options.portAccessNs = board.portAccessNs;
  options.watchdogNs = board.watchdogNs;
  options.memoryBytes = board.memoryBytes;
  return options;
}

}  // namespace

// Members are initialised before the body runs, so the machine object already exists when the
// check is made, though no device has been added to it yet. The check reads the stored copy, the
// same one every later step uses. A refusal leaves by exception, so no SimulatedBoard exists
// afterwards.
SimulatedBoard::SimulatedBoard(const Board &board) : board_(board), machine_(OptionsOf(board)), siblings_(machine_) {
  if (auto refusal = ValidateBoard(board_)) {
    throw *refusal;
  }
  machine_.cpu().SetApicId(board_.apicId);
  AddPortDevices();
  AddChipset();
  AddPciControllers();
  InstallSiblings();
  ApplyFaults();
}

// The devices on the port bus, each mapped at its fixed ports (PortMap); the
// UARTs wherever the Super I/O's registers put them.
void SimulatedBoard::AddPortDevices() {
  Clock &clock = machine_.clock();
  Recorder &recorder = machine_.recorder();
  PortBus &bus = machine_.bus();
  MapPorts(bus, machine_.AddDevice<PmTimer>(clock));
  debug_.cmos = &MapPorts(bus, machine_.AddDevice<Cmos>(board_.cmos));
  // The board's UART overrides are keyed by reset base; a base without an entry gets a default
  // UartReset.
  auto resetOf = [&](uint16_t base) {
    auto found = board_.uarts.find(base);
    return found == board_.uarts.end() ? UartReset{} : found->second;
  };
  // Both UARTs are created even when the faults call them absent: absence only leaves them
  // unattached. DrainUarts can therefore dereference both pointers on any board.
  debug_.uartA = &machine_.AddDevice<Uart16550>(clock, recorder, 0x3F8, resetOf(0x3F8));
  debug_.uartB = &machine_.AddDevice<Uart16550>(clock, recorder, 0x2F8, resetOf(0x2F8));
  debug_.superIo = &machine_.AddDevice<SuperIo>(bus);
  // Without a Super I/O its ports stay unmapped and neither UART is routed, but the object and its
  // pointer still exist.
  if (!board_.faults.devices.superIoAbsent) {
    MapPorts(bus, *debug_.superIo);
    RouteUarts();
  }
  debug_.postCodes = &MapPorts(bus, machine_.AddDevice<PostCodePort>(clock, recorder));
  boardRegisterFile_ = &MapPorts(bus, machine_.AddDevice<BoardRegisterFile>(clock, recorder, board_.boardRegisters));
  // Must be set before AddChipset, since pci() dereferences this pointer without a check.
  pci_ = &MapPorts(bus, machine_.AddDevice<PciHostBridge>(machine_.cpu()));
  debug_.hobList = std::make_unique<HobList>(machine_.pool(), machine_.configurationTable(),
                                             HobListBuilder::BoardList(board_.debugLevelHob));
}

// The Super I/O's UART logical devices at their reset bases, interrupts and
// activation; an absent UART leaves its logical device decoding nothing.
void SimulatedBoard::RouteUarts() {
  SuperIo &superIo = *debug_.superIo;
  const struct {
    uint8_t device;
    uint16_t base;
    uint8_t interrupt;
    bool active;
    Uart16550 *uart;
    bool absent;
  } uarts[] = {{SuperIo::kUartA, 0x3F8, 4, board_.uart3Active, debug_.uartA, board_.faults.devices.uart3Absent},
               {SuperIo::kUartB, 0x2F8, 3, board_.uart2Active, debug_.uartB, board_.faults.devices.uart2Absent}};
  for (const auto &uart : uarts) {
    // The base is split over two byte registers: 0x3F8 gives 0x03 high and 0xF8 low, 0x2F8 gives
    // 0x02 and 0xF8.
    superIo.Poke(uart.device, SuperIo::kBaseHigh, static_cast<uint8_t>(uart.base >> 8));
    superIo.Poke(uart.device, SuperIo::kBaseLow, static_cast<uint8_t>(uart.base));
    superIo.Poke(uart.device, SuperIo::kInterrupt, uart.interrupt);
    superIo.Poke(uart.device, SuperIo::kActivate, uart.active ? 1 : 0);
    if (!uart.absent) {
      superIo.Attach(uart.device, uart.uart, Uart16550::kRegisters);
    }
  }
}

// Waits for the later of the two transmitters. With the clock at 1000 ns and idle times of 5000
// and 3000, time advances by 4000. The comparison matters because times are unsigned: subtracting
// when both are already idle would wrap to a huge advance. The syncs come after the advance, so
// they see the final time.
void DebugHardware::DrainUarts(Machine &machine) {
  TimeNs idle = std::max(uartA->IdleAt(), uartB->IdleAt());
  if (idle > machine.clock().Now()) {
    machine.AdvanceTime(idle - machine.clock().Now());
  }
  uartA->Sync();
  uartB->Sync();
}

// Each die listed: its data fabric on bus 0, its root complex at its root bus
// with the FCH GPIO bank in its SMN space; then the pins' reset state.
void SimulatedBoard::AddChipset() {
  PciHostBridge &bridge = pci();
  for (const DieSpec &spec : board_.dies) {
    DataFabricFunction4 &fabric = DataFabric::Add(bridge, spec.socket, spec.die, spec.rootBus);
    for (const FabricInstanceSpec &reg : spec.instanceRegisters) {
      fabric.SetInstanceRegister(reg.function, reg.offset, reg.instance, reg.value);
    }
    RootComplex &root = bridge.Add<RootComplex>(spec.rootBus, 0, 0);
    // The map keeps a plain pointer to the bank made in the root complex's SMN space. Validation
    // refuses a repeated socket and die, so no entry is overwritten.
    gpio_[{spec.socket, spec.die}] =
        &root.MapSmn<FchGpio>(FchGpio::kSmnBase, FchGpio::kSmnLength, machine_.clock(), machine_.recorder(),
                              spec.socket, spec.die);
  }
  // Runs after all dies are added, because a pin may belong to any of them and the lookup result
  // is used without a null check.
  for (const GpioPinSpec &pin : board_.gpio) {
    Gpio(pin.socket, pin.die)->ResetControl(pin.pin, pin.control);  // a listed die's, as validated
  }
}

// Uses find rather than indexing, so asking for an unlisted die does not insert a null entry.
FchGpio *SimulatedBoard::Gpio(uint8_t socket, uint8_t die) {
  auto found = gpio_.find({socket, die});
  return found == gpio_.end() ? nullptr : found->second;
}

bool SimulatedBoard::SetPinLevel(uint8_t socket, uint8_t die, uint8_t pin, bool level) {
  FchGpio *bank = Gpio(socket, die);
  if (bank != nullptr) {
    bank->SetInputLevel(pin, level);
  }
  return bank != nullptr;
}

// Validation has already refused repeated locations and device paths that cannot be built.
void SimulatedBoard::AddPciControllers() {
  for (const PciFunctionSpec &function : board_.pciFunctions) {
    siblings_.pciControllers.Add(function);
  }
}

// Each protocol is installed only if the board asks for it, and its contents are set before
// Install, so it is complete when it appears.
void SimulatedBoard::InstallSiblings() {
  if (board_.usbPortTable) {
    siblings_.usbPortTable.SetPorts(board_.usbPortTable->ports);
    siblings_.usbPortTable.SetHostControllers(board_.usbPortTable->hostControllers);
    siblings_.usbPortTable.SetNoTable(board_.usbPortTable->noTable);
    siblings_.usbPortTable.SetPortCountStatus(board_.usbPortTable->portCountStatus);
    siblings_.usbPortTable.Install();
  }
  if (board_.attributes) {
    for (const auto &[name, value] : *board_.attributes) {
      if (const auto *text = std::get_if<std::u16string>(&value)) {
        siblings_.attributes.Set(name, *text);
      } else {
        // A value that is not text is a status to fail with. Text listed under the same name goes
        // along with the failure; otherwise nullopt is passed.
        auto left = board_.attributeTextOnFailure.find(name);
        siblings_.attributes.Fail(name, std::get<EFI_STATUS>(value),
                                  left == board_.attributeTextOnFailure.end()
                                      ? std::nullopt
                                      : std::optional<std::u16string>(left->second));
      }
    }
    siblings_.attributes.Install();
  }
  if (board_.systemId) {
    siblings_.platformInfo.SetSystemId(*board_.systemId);
    siblings_.platformInfo.Install();
  }
  if (board_.usbPortControl) {
    siblings_.usbPortControl.Install();
  }
  if (board_.mc5744) {
    siblings_.mc5744.Install();
  }
  // Presence decides, not the value: a status of EFI_SUCCESS, which is zero, still installs the
  // protocol.
  if (board_.smmCommunication) {
    siblings_.smmCommunication.SetStatus(*board_.smmCommunication);
    siblings_.smmCommunication.Install();
  }
  if (board_.csmUsbTriggerAtEntry) {
    siblings_.csmUsbTrigger.Install();
  }
  if (board_.otherSbServiceAtEntry) {
    siblings_.otherSbService.Install();
  }
}

// Applied last, so that building the board itself never meets an injected
// fault. The shorthands are rules of the plan like the others. (An absent
// Super I/O or UART is left out as the devices are added.)
void SimulatedBoard::ApplyFaults() {
  const FaultSpec &spec = board_.faults;
  FaultPlan &plan = machine_.boot().Faults();
  // Fails one call by its number: a value of 3 gives a rule with nth 3, named "failAllocatePool:
  // 3". The other shorthands set every instead.
  if (spec.failAllocatePool) {
    plan.Add({.call = "AllocatePool", .nth = *spec.failAllocatePool, .status = EFI_OUT_OF_RESOURCES,
              .name = "failAllocatePool: " + std::to_string(*spec.failAllocatePool)});
  }
  // One rule per GUID, tied to this one call; installing through InstallProtocolInterface needs a
  // rule of its own.
  for (const auto &[guid, status] : spec.failInstall) {
    plan.Add({.call = "InstallMultipleProtocolInterfaces", .protocol = guid, .every = true, .status = status,
              .name = "failInstall." + guid});
  }
  if (spec.failCreateEvent) {
    plan.Add({.call = "CreateEvent", .every = true, .status = *spec.failCreateEvent, .name = "failCreateEvent"});
  }
  if (spec.failRegisterProtocolNotify) {
    plan.Add({.call = "RegisterProtocolNotify", .every = true, .status = *spec.failRegisterProtocolNotify,
              .name = "failRegisterProtocolNotify"});
  }
  for (const FaultRule &rule : spec.rules) {
    plan.Add(rule);
  }
  // These act on the bridge and bus directly rather than through the fault plan.
  for (const PciLocation &at : spec.devices.absentPci) {
    pci().Fail(at.bus, at.device, at.function, PciFailure::Absent);
  }
  for (const PciLocation &at : spec.devices.pciReadsAbort) {
    pci().Fail(at.bus, at.device, at.function, PciFailure::ReadsAbort);
  }
  for (const auto &[port, value] : spec.devices.stuckPorts) {
    machine_.bus().Stick(port, value);
  }
}

// The other instance's table is passed as the one to skip, whether or not this board installed it.
SbServiceProtocol *SimulatedBoard::Service() {
  return static_cast<SbServiceProtocol *>(
      machine_.boot().FindOtherThan(gOrvaSbServiceProtocolGuid, siblings_.otherSbService.Table()));
}

}  // namespace sbsim
