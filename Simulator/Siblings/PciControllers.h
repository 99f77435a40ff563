// The board's PCI controllers as a PCI bus driver leaves them: one handle per
// function, carrying the function's device path and EFI_PCI_IO_PROTOCOL, so that
// LocateDevicePath finds the controller any path below it runs through.
// Only GetLocation is modelled (and recorded); configuration, memory and I/O
// access, DMA mapping and attributes are not: those members answer
// EFI_UNSUPPORTED and record a fault.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Machine/Machine.h"
#include <Protocol/PciIo.h>

namespace sbsim {

class PciControllers {
 public:
  explicit PciControllers(Machine &machine);
  ~PciControllers();
  PciControllers(const PciControllers &) = delete;
  PciControllers &operator=(const PciControllers &) = delete;

  // Puts a controller on a new handle, its device path built from the function's
  // text by BuildPciControllerPath. The function is one ValidateBoard accepted:
  // its text is a controller's path, and no other controller has that path.
  void Add(const PciFunctionSpec &function);
  size_t Count() const { return controllers_.size(); }

 private:
  struct Controller;
  // The controller whose interface self is, or null (a guest error of operation, recorded).
  uint8_t *KeepPath(Controller &controller, std::vector<uint8_t> path);
  static Controller *From(const EFI_PCI_IO_PROTOCOL *self, const char *operation);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus, UINTN *device,
                                       UINTN *function);

  Machine &machine_;
  std::vector<std::unique_ptr<Controller>> controllers_;
  uint8_t *paths_ = nullptr;  // the controllers' device paths, one after another
  size_t pathsUsed_ = 0;
};

}  // namespace sbsim
