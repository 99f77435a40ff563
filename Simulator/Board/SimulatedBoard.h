// A Machine built from a Board: its devices, its configuration table and the
// sibling drivers' protocols, ready to boot the driver image and be driven step
// by step.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Core/HostObjectArena.h"
#include "Board/Board.h"
#include "Board/BoardValidation.h"
#include "Devices/Cmos.h"
#include "Devices/HobList.h"
#include "Devices/PostCodePort.h"
#include "Devices/SuperIo.h"
#include "Devices/Uart16550.h"
#include "Devices/FchGpio.h"
#include "Devices/PciHostBridge.h"
#include "Machine/Machine.h"
#include "Siblings/AttributeRead.h"
#include "Siblings/CsmUsbTrigger.h"
#include "Siblings/Mc5744.h"
#include "Siblings/OtherSbService.h"
#include "Siblings/PciControllers.h"
#include "Siblings/PlatformInfo.h"
#include "Siblings/SmmCommunication.h"
#include "Siblings/UsbPortControl.h"
#include "Siblings/UsbPortTable.h"
#include <Protocol/SbServiceProtocol.h>

namespace sbsim {

struct Siblings {
  explicit Siblings(Machine &machine)
      : usbPortTable(machine), attributes(machine), platformInfo(machine), usbPortControl(machine),
        mc5744(machine), smmCommunication(machine), csmUsbTrigger(machine), pciControllers(machine),
        otherSbService(machine) {}
  UsbPortTable usbPortTable;
  AttributeRead attributes;
  PlatformInfo platformInfo;
  UsbPortControl usbPortControl;
  Mc5744 mc5744;
  SmmCommunication smmCommunication;
  CsmUsbTrigger csmUsbTrigger;
  PciControllers pciControllers;
  OtherSbService otherSbService;
};

// The debug output's hardware: CMOS, Super I/O, the two UARTs, the diagnostic
// port and the HOB list.
struct DebugHardware {
  Cmos *cmos = nullptr;
  SuperIo *superIo = nullptr;
  Uart16550 *uartA = nullptr;  // logical device 3, 0x3F8 at reset
  Uart16550 *uartB = nullptr;  // logical device 2, 0x2F8 at reset
  PostCodePort *postCodes = nullptr;
  std::unique_ptr<HobList> hobList;

  // Lets virtual time pass until both transmitters are empty, so that the
  // record holds every byte written to them.
  void DrainUarts(Machine &machine);
};

class BoardRegisterFile;

class SimulatedBoard {
 public:
  // A board that cannot be built as described (ValidateBoard) throws the
  // BoardRefusal naming the entry at fault, before anything is built.
  explicit SimulatedBoard(const Board &board);
  // A board made with new lives in the host-object arena, which the firmware
  // image's processor maps once (the tables the image reads are its members).
  static void *operator new(size_t size) { return HostObjectArena::Allocate(size); }
  static void operator delete(void *block) { HostObjectArena::Free(block); }

  Machine &machine() { return machine_; }
  Siblings &siblings() { return siblings_; }
  DebugHardware &debug() { return debug_; }
  const Board &board() const { return board_; }
  const BoardRegisterFile &boardRegisterFile() const { return *boardRegisterFile_; }
  // The PCI host bridge at 0xCF8/0xCFC, to which tests may add functions before booting.
  PciHostBridge &pci() { return *pci_; }
  // The GPIO bank of a die the board lists, or null.
  FchGpio *Gpio(uint8_t socket, uint8_t die);
  // Drives a pin's input level (control bit 16); false when the board has no such die.
  bool SetPinLevel(uint8_t socket, uint8_t die, uint8_t pin, bool level);

  // Boots the image: the entry's status, or nothing when the image did not load
  // (machine().loadError()) or the watchdog stopped the entry.
  std::optional<EFI_STATUS> Boot(const std::string &imagePath) { return machine_.Boot(imagePath); }

  // The first installed southbridge service protocol but the board's other
  // instance: the driver's own, or null.
  SbServiceProtocol *Service();

 private:
  void AddPortDevices();  // timer, debug hardware, board register file, PCI host bridge; the HOB list
  void RouteUarts();
  void AddChipset();          // PCI host bridge, data fabric, root complexes with SMN, FCH GPIO
  void AddPciControllers();   // controller handles with device-path and PCI I/O protocols
  void InstallSiblings();
  void ApplyFaults();

  Board board_;
  Machine machine_;
  Siblings siblings_;
  BoardRegisterFile *boardRegisterFile_ = nullptr;
  DebugHardware debug_;
  PciHostBridge *pci_ = nullptr;
  std::map<std::pair<uint8_t, uint8_t>, FchGpio *> gpio_;  // by (socket, die)
};

}  // namespace sbsim
