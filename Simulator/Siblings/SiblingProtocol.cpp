// Installing and removing a sibling protocol, and recording the calls into it.
#include "Siblings/SiblingProtocol.h"
#include "HostImage/GuestEntry.h"

#include <unordered_map>

#include "Core/HexText.h"

namespace sbsim {
namespace {

// The interface tables the siblings of this thread's machines installed.
thread_local std::unordered_map<const void *, SiblingProtocol *> tServed;

}  // namespace

// Entries are found by value because the derived object holding the table is already gone here,
// and Interface() can no longer be called.
SiblingProtocol::~SiblingProtocol() {
  std::erase_if(tServed, [this](const auto &served) { return served.second == this; });
}

bool SiblingProtocol::Install() {
  if (handle_ != nullptr) {
    return false;
  }
  // Entered before the install, so a call made while it runs already finds its sibling.
  tServed[Interface()] = this;
  return machine_.boot().InstallProtocolInterface(&handle_, &guid_, Interface()) == EFI_SUCCESS;
}

// A hit shows only that some sibling owns the table. ServedTable::From then casts to the wanted
// type and gives null, with no fault recorded, for another type's table.
SiblingProtocol *SiblingProtocol::Serving(const void *self, const char *operation) {
  auto found = tServed.find(self);
  if (found != tServed.end()) {
    return found->second;
  }
  RecordForeignThis(operation, self, "the protocol's interface");
  return nullptr;
}

void RecordForeignThis(const char *operation, const void *self, const char *expected) {
  // No owner was found to supply a machine, so the fault goes to the current one.
  Machine &machine = Machine::Current();
  machine.recorder().AddFault(machine.clock().Now(), FaultKind::GuestError,
                              std::string(operation) + " with This at " + Hex(reinterpret_cast<uintptr_t>(self)) +
                                  ", which is not " + expected,
                              reinterpret_cast<uintptr_t>(self));
}

bool SiblingProtocol::Uninstall() {
  if (handle_ == nullptr) {
    return false;
  }
  EFI_STATUS status = machine_.boot().UninstallProtocolInterface(handle_, &guid_, Interface());
  // Cleared whatever the status, so Install can run again. The entry in tServed stays until
  // destruction.
  handle_ = nullptr;
  return status == EFI_SUCCESS;
}

void SiblingProtocol::Record(const char *operation, std::vector<uint64_t> args, std::string text) {
  machine_.AtServiceCall();
  machine_.recorder().siblingCalls.push_back(
      {machine_.clock().Now(), name_, operation, std::move(args), std::move(text)});
}

const FaultRule *SiblingProtocol::Called(const char *operation, std::vector<uint64_t> args, std::string text) {
  Record(operation, std::move(args), std::move(text));
  // Record has just appended this call, so the last index names it.
  return machine_.boot().InjectSibling(machine_.recorder().siblingCalls.size() - 1);
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI SiblingEntryNotProvided() {
  Machine &machine = Machine::Current();
  machine.recorder().AddFault(machine.clock().Now(), FaultKind::UnsupportedService,
                              "call of a sibling protocol entry that the driver never uses");
  return EFI_UNSUPPORTED;
}

void *NotProvidedEntry() { return reinterpret_cast<void *>(&SiblingEntryNotProvided); }

}  // namespace sbsim
