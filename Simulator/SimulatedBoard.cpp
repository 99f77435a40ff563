/*
 * Builds a complete simulated machine from a Board description, all within the constructor.
 * Devices go in first, then the sibling protocols the board asks for, then the injected faults.
 * The PCI host bridge is shared by whatever asks for it through pci(), and each die's GPIO bank is
 * remembered by socket and die so that pins can be reached later. After construction, callers
 * drive input pins with SetPinLevel and fetch the driver's protocol with Service.
 */
#include "SimulatedBoard.h"

#include "Devices/BoardRegisterFile.h"
#include "Devices/DataFabric.h"
#include "Devices/PmTimer.h"
#include "Devices/RootComplex.h"

#include <stdexcept>
#include <string>

namespace sbsim {
namespace {

// Gathers the options in a function because the machine is constructed in the initializer list,
// before the constructor's body can set anything.
MachineOptions OptionsOf(const Board &board) {
  MachineOptions options;
  options.portAccessNs = board.portAccessNs;
  options.watchdogNs = board.watchdogNs;
  return options;
}

}  // namespace

SimulatedBoard::SimulatedBoard(const Board &board) : board_(board), machine_(OptionsOf(board)), siblings_(machine_) {
  machine_.cpu().SetApicId(board_.apicId);
  AddTimers();
  AddDebugHardware();
  AddBoardRegisterFile();
  AddChipset();
  AddPciControllers();
  InstallSiblings();
  ApplyFaults();
}

void SimulatedBoard::AddTimers() { machine_.AddDevice<PmTimer>(machine_); }

void SimulatedBoard::AddDebugHardware() {}

void SimulatedBoard::AddBoardRegisterFile() {
  boardRegisterFile_ = &machine_.AddDevice<BoardRegisterFile>(machine_, board_.boardRegisters);
}

// The bridge is made on the first request and cached, so later callers add their functions to the
// same one.
PciHostBridge &SimulatedBoard::pci() {
  if (pci_ == nullptr) {
    pci_ = &machine_.AddDevice<PciHostBridge>(machine_);
  }
  return *pci_;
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
    // The key is the socket and die pair, so if a board listed a pair twice, the map would keep
    // the later bank.
    gpio_[{spec.socket, spec.die}] =
        &root.MapSmn<FchGpio>(FchGpio::kSmnBase, FchGpio::kSmnLength, machine_, spec.socket, spec.die);
  }
  // Pins wait until every die is done, because Gpio finds only banks already in the map.
  for (const GpioPinSpec &pin : board_.gpio) {
    FchGpio *bank = Gpio(pin.socket, pin.die);
    if (bank == nullptr) {
      throw std::invalid_argument("gpio pin " + std::to_string(pin.pin) + " is on socket " +
                                  std::to_string(pin.socket) + " die " + std::to_string(pin.die) +
                                  ", which the board's dies do not list");
    }
    bank->ResetControl(pin.pin, pin.control);
  }
}

FchGpio *SimulatedBoard::Gpio(uint8_t socket, uint8_t die) {
  auto found = gpio_.find({socket, die});
  return found == gpio_.end() ? nullptr : found->second;
}

// A die the board does not list gives false and the level is dropped, whereas AddChipset throws
// for such a pin.
bool SimulatedBoard::SetPinLevel(uint8_t socket, uint8_t die, uint8_t pin, bool level) {
  FchGpio *bank = Gpio(socket, die);
  if (bank != nullptr) {
    bank->SetInputLevel(pin, level);
  }
  return bank != nullptr;
}

void SimulatedBoard::AddPciControllers() {}

void SimulatedBoard::InstallSiblings() {
  if (board_.usbPortTable) {
    // The contents are set before Install, so anyone who finds the protocol, or is notified of it,
    // sees this board's data.
    siblings_.usbPortTable.SetPorts(board_.usbPortTable->ports);
    siblings_.usbPortTable.SetHostControllers(board_.usbPortTable->hostControllers);
    siblings_.usbPortTable.Install();
  }
  if (board_.attributes) {
    for (const auto &[name, value] : *board_.attributes) {
      // An attribute holds either a text to serve or a status to fail with, and the type held
      // picks the branch.
      if (const auto *text = std::get_if<std::u16string>(&value)) {
        siblings_.attributes.Set(name, *text);
      } else {
        siblings_.attributes.Fail(name, std::get<EFI_STATUS>(value));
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
  // The optional's presence decides whether to install and its value is the status Communicate
  // answers, so a board holding EFI_SUCCESS still gets the protocol.
  if (board_.smmCommunication) {
    siblings_.smmCommunication.SetStatus(*board_.smmCommunication);
    siblings_.smmCommunication.Install();
  }
}

// Applied last, so that building the board itself never meets an injected fault.
void SimulatedBoard::ApplyFaults() {
  if (board_.faults.failAllocatePool) {
    machine_.pool().FailAllocation(*board_.faults.failAllocatePool);
  }
  // Taken by reference, so the assignments below change the machine's own fault settings.
  BootServiceFaults &faults = machine_.boot().Faults();
  faults.installByGuid = board_.faults.failInstall;
  faults.createEvent = board_.faults.failCreateEvent;
  faults.registerProtocolNotify = board_.faults.failRegisterProtocolNotify;
}

// Looks the protocol up afresh on each call, so the answer follows what the boot services hold at
// that moment. The cast relies on the interface under this GUID being an SbServiceProtocol.
SbServiceProtocol *SimulatedBoard::Service() {
  return static_cast<SbServiceProtocol *>(machine_.boot().Find(gOrvaSbServiceProtocolGuid));
}

}  // namespace sbsim
