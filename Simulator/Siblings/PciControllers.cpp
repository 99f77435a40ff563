// The board's PCI controller handles and their PCI I/O protocol members.
#include "Siblings/PciControllers.h"
#include "Core/HostObjectArena.h"
#include "HostImage/GuestEntry.h"

#include <cstring>
#include <unordered_set>

#include "Siblings/SiblingProtocol.h"

#include "Siblings/PciControllerPath.h"

namespace sbsim {

// Serves PCI I/O calls for controllers that are heap objects, each beginning with its own
// interface table. Add stores the device path, installs both protocols on a new handle and then
// enters the table's address in tControllers, a set kept per thread. GetLocation receives that
// address back as its This; From looks it up in the set and turns it into the Controller, whose
// owner leads to the machine. The other entries skip this lookup and report through Unsupported,
// which asks for the current machine.
struct PciControllers::Controller {
  EFI_PCI_IO_PROTOCOL pciIo;  // first, so that the interface's address is the controller's
  PciControllers *owner = nullptr;
  // A copy, so the spec passed to Add need not outlive the call.
  PciFunctionSpec location;
  uint8_t *devicePath = nullptr;     // in the paths block, or in spilledPath
  std::vector<uint8_t> spilledPath;     // the path when the block has no room left
  EFI_HANDLE handle = nullptr;
};

namespace {

// The entries that end here ignore their arguments, This included, so even a call with a foreign
// This gets this fault and EFI_UNSUPPORTED rather than a guest error.
EFI_STATUS Unsupported(const char *member) {
  Machine &machine = Machine::Current();
  machine.recorder().AddFault(machine.clock().Now(), FaultKind::UnsupportedService,
                              std::string("call of EFI_PCI_IO_PROTOCOL.") + member + ", which the machine does not model");
  return EFI_UNSUPPORTED;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                          UINT64 *) {
  return Unsupported("PollMem");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                         UINT64 *) {
  return Unsupported("PollIo");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *) {
  return Unsupported("Mem.Read");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *) {
  return Unsupported("Mem.Write");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *) {
  return Unsupported("Io.Read");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *) {
  return Unsupported("Io.Write");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID *) {
  return Unsupported("Pci.Read");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID *) {
  return Unsupported("Pci.Write");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64, UINTN) {
  return Unsupported("CopyMem");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION, VOID *, UINTN *, EFI_PHYSICAL_ADDRESS *,
                      VOID **) {
  return Unsupported("Map");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *, VOID *) { return Unsupported("Unmap"); }
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID **, UINT64) {
  return Unsupported("AllocateBuffer");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL *, UINTN, VOID *) { return Unsupported("FreeBuffer"); }
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL *) { return Unsupported("Flush"); }
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64, UINT64 *) {
  return Unsupported("Attributes");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT8, UINT64 *, VOID **) {
  return Unsupported("GetBarAttributes");
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *, UINT64 *) {
  return Unsupported("SetBarAttributes");
}

}  // namespace

// The controllers of this thread's machines, by their PCI I/O interface.
thread_local std::unordered_set<const void *> tControllers;

PciControllers::PciControllers(Machine &machine) : machine_(machine) {}
PciControllers::~PciControllers() {
  for (const auto &controller : controllers_) {
    // The set holds bare addresses. One left behind would make From accept whatever is later
    // allocated at the same place.
    tControllers.erase(&controller->pciIo);
  }
  if (paths_ != nullptr) {
    HostObjectArena::Free(paths_);
  }
}

// The path goes into the controllers' block of the host-object arena, which the
// image reads like any host memory but which the host image's check of a read
// knows without asking the kernel: LocateDevicePath walks every controller's
// path at each call.
uint8_t *PciControllers::KeepPath(Controller &controller, std::vector<uint8_t> path) {
  // The block is taken on the first path, so a board without controllers allocates none; the
  // destructor frees it once for all paths.
  if (paths_ == nullptr) {
    paths_ = static_cast<uint8_t *>(HostObjectArena::Allocate(HostObjectArena::kSlotBytes));
  }
  // pathsUsed_ never exceeds the slot size, so the subtraction cannot wrap. PciRoot(0)/Pci(31,0)
  // takes 12 + 6 + 4 = 22 bytes: as the first path it fills offsets 0 to 21, and the next one
  // starts at 22. Paths are packed without alignment.
  if (HostObjectArena::kSlotBytes - pathsUsed_ >= path.size()) {
    uint8_t *at = paths_ + pathsUsed_;
    std::memcpy(at, path.data(), path.size());
    pathsUsed_ += path.size();
    return at;
  }
  // Once spilled, the vector must not be changed, since the installed protocol points into its
  // buffer. A later, shorter path may still fit the block.
  controller.spilledPath = std::move(path);
  return controller.spilledPath.data();
}

void PciControllers::Add(const PciFunctionSpec &function) {
  auto controller = std::make_unique<Controller>();
  // A refused text has no bytes, and value() then throws before anything is installed or
  // registered.
  controller->devicePath = KeepPath(*controller, std::move(BuildPciControllerPath(function.devicePath).bytes.value()));
  controller->owner = this;
  controller->location = function;

  EFI_PCI_IO_PROTOCOL &pciIo = controller->pciIo;
  // Data members not assigned below, such as RomSize and RomImage, stay zero.
  std::memset(&pciIo, 0, sizeof pciIo);
  pciIo.PollMem = PollMem;
  pciIo.PollIo = PollIo;
  pciIo.Mem = {MemRead, MemWrite};
  pciIo.Io = {IoRead, IoWrite};
  pciIo.Pci = {PciRead, PciWrite};
  pciIo.CopyMem = CopyMem;
  pciIo.Map = Map;
  pciIo.Unmap = Unmap;
  pciIo.AllocateBuffer = AllocateBuffer;
  pciIo.FreeBuffer = FreeBuffer;
  pciIo.Flush = Flush;
  pciIo.GetLocation = GetLocation;
  pciIo.Attributes = Attributes;
  pciIo.GetBarAttributes = GetBarAttributes;
  pciIo.SetBarAttributes = SetBarAttributes;

  // A new handle with a path no other handle has: the install succeeds.
  machine_.boot().InstallMultiple(
      &controller->handle,
      {{gEfiDevicePathProtocolGuid, controller->devicePath}, {gEfiPciIoProtocolGuid, &controller->pciIo}});
  tControllers.insert(&controller->pciIo);
  // Only the unique_ptr moves; the Controller stays at the address already installed and
  // registered.
  controllers_.push_back(std::move(controller));
}

PciControllers::Controller *PciControllers::From(const EFI_PCI_IO_PROTOCOL *self, const char *operation) {
  // Membership is tested before the cast, and self is not read through until it is known. The cast
  // works only while pciIo is the first member of Controller.
  if (tControllers.contains(self)) {
    return reinterpret_cast<Controller *>(const_cast<EFI_PCI_IO_PROTOCOL *>(self));
  }
  RecordForeignThis(operation, self, "a controller's PCI I/O interface");
  return nullptr;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI PciControllers::GetLocation(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus, UINTN *device,
                                              UINTN *function) {
  const char *operation = "PciIo.GetLocation";
  Controller *controller = From(self, operation);
  if (controller == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Machine &machine = controller->owner->machine_;
  const PciFunctionSpec &at = controller->location;
  // The call is recorded before its output pointers are looked at, so one refused for a null
  // pointer still shows. The recorded arguments are the controller's location, not the caller's
  // pointers.
  machine.recorder().siblingCalls.push_back(
      {machine.clock().Now(), "PciIo", "GetLocation", {at.segment, at.bus, at.device, at.function}, {}});
  // The index is that of the entry just appended, so nothing may be recorded between the two
  // statements.
  if (const FaultRule *failed = machine.boot().InjectSibling(machine.recorder().siblingCalls.size() - 1)) {
    return failed->status;
  }
  if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  GuestMemory &memory = machine.guestMemory();
  const std::pair<const char *, UINTN *> outputs[] = {{"Segment", segment}, {"Bus", bus}, {"Device", device}, {"Function", function}};
  // All four outputs are checked before the first is written, so a bad Function pointer does not
  // leave Segment, Bus and Device already filled in.
  for (const auto &[name, out] : outputs) {
    if (!memory.CheckWrite(operation, name, out, sizeof *out)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Same order as outputs, since the loop pairs the two arrays by index.
  const UINTN values[] = {at.segment, at.bus, at.device, at.function};
  for (size_t index = 0; index < 4; index++) {
    memory.Put(operation, outputs[index].first, outputs[index].second, values[index]);
  }
  return EFI_SUCCESS;
}

}  // namespace sbsim
