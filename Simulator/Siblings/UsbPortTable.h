// The board's USB port table protocol: the port table, its count and the list of
// onboard host controllers, with their device-path texts, owned here.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Siblings/SiblingProtocol.h"
#include <Protocol/SiblingProtocols.h>

namespace sbsim {

struct UsbPortSpec {
  uint32_t type = 0;
  uint8_t portNumber = 0;
  uint16_t controllerPfa = 0;
  uint16_t flags = 0;
  std::optional<std::u16string> devicePath;  // nothing: a null text pointer
};

class UsbPortTable final : public SiblingProtocol {
 public:
  // The text of the entry that lies just past the host-controller list.
  static constexpr const char16_t *kPastTheHostControllerList = u"PciRoot(0xFF)/Pci(0x1F,0x7)";

  explicit UsbPortTable(Machine &machine);

  void SetPorts(std::vector<UsbPortSpec> ports);
  void SetHostControllers(std::vector<std::optional<std::u16string>> devicePaths);
  // GetPortTable leaves the caller's pointer as it was (null) when set.
  void SetNoTable(bool noTable) { noTable_ = noTable; }
  // GetPortCount fails with this status (writing nothing) when set.
  void SetPortCountStatus(std::optional<EFI_STATUS> status) { portCountStatus_ = status; }

 private:
  void *Interface() override { return &served_.table; }
  static EFI_STATUS EFIAPI GetPortTable(UsbPortTableProtocol *self, UsbPortEntry **table);
  static EFI_STATUS EFIAPI GetPortCount(UsbPortTableProtocol *self, UINT8 *count);
  static EFI_STATUS EFIAPI GetHostControllerList(UsbPortTableProtocol *self, HostControllerEntry **list,
                                                 UINT8 *count);

  ServedTable<UsbPortTableProtocol, UsbPortTable> served_;
  std::vector<std::u16string> texts_;  // storage of every text the entries point to
  std::vector<UsbPortEntry> entries_;
  std::vector<HostControllerEntry> hostControllers_;
  std::vector<std::u16string> hostControllerTexts_;
  bool noTable_ = false;
  std::optional<EFI_STATUS> portCountStatus_;
};

}  // namespace sbsim
