// The legacy-support trigger protocol: each installation puts a new instance on
// a new handle; nothing of it is ever called.
#pragma once
#include <memory>
#include <vector>

#include "Machine/Machine.h"
#include <Protocol/SiblingProtocols.h>

namespace sbsim {

class CsmUsbTrigger {
 public:
  explicit CsmUsbTrigger(Machine &machine) : machine_(machine) {}
  // Installs one more instance; returns the install status.
  EFI_STATUS Install();
  // Removes the newest instance; false when none is installed.
  bool Uninstall();
  size_t Installed() const { return instances_.size(); }

 private:
  struct Instance {
    CsmUsbTriggerProtocol table;
    EFI_HANDLE handle = nullptr;
  };
  Machine &machine_;
  std::vector<std::unique_ptr<Instance>> instances_;
};

}  // namespace sbsim
