#include "SimulatedBoard.h"

#include <string>

#include "Devices/PmTimer.h"

namespace sbsim {
namespace {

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

void SimulatedBoard::AddBoardRegisterFile() {}

void SimulatedBoard::AddChipset() {}

// A function the board describes wrongly is left out, with a fault naming it.
void SimulatedBoard::AddPciControllers() {
  for (size_t index = 0; index < board_.pciFunctions.size(); index++) {
    if (auto refused = siblings_.pciControllers.Add(board_.pciFunctions[index])) {
      machine_.recorder().faults.push_back({machine_.clock().Now(), "board \"" + board_.name + "\": pciFunctions[" +
                                                                        std::to_string(index) + "]: " + *refused});
    }
  }
}

void SimulatedBoard::InstallSiblings() {
  if (board_.usbPortTable) {
    siblings_.usbPortTable.SetPorts(board_.usbPortTable->ports);
    siblings_.usbPortTable.SetHostControllers(board_.usbPortTable->hostControllers);
    siblings_.usbPortTable.Install();
  }
  if (board_.attributes) {
    for (const auto &[name, value] : *board_.attributes) {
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
  BootServiceFaults &faults = machine_.boot().Faults();
  faults.installByGuid = board_.faults.failInstall;
  faults.createEvent = board_.faults.failCreateEvent;
  faults.registerProtocolNotify = board_.faults.failRegisterProtocolNotify;
}

SbServiceProtocol *SimulatedBoard::Service() {
  return static_cast<SbServiceProtocol *>(machine_.boot().Find(gOrvaSbServiceProtocolGuid));
}

}  // namespace sbsim
