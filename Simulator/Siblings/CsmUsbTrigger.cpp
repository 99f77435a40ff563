// The legacy-support trigger protocol's installations.
#include "Siblings/CsmUsbTrigger.h"

#include "Siblings/SiblingProtocol.h"

namespace sbsim {

// Each install builds its own instance and keeps it only if boot services accepted it; removal
// goes newest first. Instances sit behind unique_ptr because the registered table address must
// stay fixed while the vector grows.
EFI_STATUS CsmUsbTrigger::Install() {
  auto instance = std::make_unique<Instance>();
  instance->table.Unused1 = NotProvidedEntry();
  EFI_STATUS status =
      machine_.boot().InstallProtocolInterface(&instance->handle, &gCsmUsbTriggerProtocolGuid, &instance->table);
  if (status == EFI_SUCCESS) {
    instances_.push_back(std::move(instance));
  }
  return status;
}

bool CsmUsbTrigger::Uninstall() {
  if (instances_.empty()) {
    return false;
  }
  Instance &newest = *instances_.back();
  // Must come before pop_back, which frees the table being uninstalled.
  machine_.boot().UninstallProtocolInterface(newest.handle, &gCsmUsbTriggerProtocolGuid, &newest.table);
  instances_.pop_back();
  return true;
}

}  // namespace sbsim
