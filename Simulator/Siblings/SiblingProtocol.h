// The common part of the sibling drivers' protocols: each is an interface table
// installed on a handle of its own, and every call into it is recorded.
#pragma once
#include <string>
#include <vector>

#include "Machine/Machine.h"

namespace sbsim {

class SiblingProtocol;

// An interface table that an entry, called with the table's address, finds its
// owner by: only a table a sibling installed has one, so that an entry called
// with anything else as its This is refused (a guest error, recorded) instead
// of read through.
template <typename Table, typename Owner>
struct ServedTable {
  Table table;

  static Owner *From(const void *self, const char *operation);
};

class SiblingProtocol {
 public:
  SiblingProtocol(Machine &machine, const EFI_GUID &guid, const char *name)
      : machine_(machine), guid_(guid), name_(name) {}
  virtual ~SiblingProtocol();
  SiblingProtocol(const SiblingProtocol &) = delete;
  SiblingProtocol &operator=(const SiblingProtocol &) = delete;

  // Installs the interface on a new handle; false when it is installed already.
  bool Install();
  // Removes it again; false when it is not installed.
  bool Uninstall();
  bool Installed() const { return handle_ != nullptr; }
  const char *Name() const { return name_; }

  // The sibling whose interface table lies at self, or null (a guest error of
  // operation, recorded) when no sibling installed one there.
  static SiblingProtocol *Serving(const void *self, const char *operation);

 protected:
  virtual void *Interface() = 0;
  void Record(const char *operation, std::vector<uint64_t> args, std::string text = {});
  // Records the call of a member and puts it to the board's fault plan: the
  // rule that makes it fail (the member returns its status and writes nothing
  // the rule does not say), or null.
  const FaultRule *Called(const char *operation, std::vector<uint64_t> args, std::string text = {});
  Machine &machine_;

 private:
  EFI_GUID guid_;
  const char *name_;
  EFI_HANDLE handle_ = nullptr;
};

// Entries of a sibling table that this driver never calls answer EFI_UNSUPPORTED
// and record a fault, so that a call at a wrong position shows.
// Records a guest error: operation was called with a This that is not expected.
void RecordForeignThis(const char *operation, const void *self, const char *expected);

EFI_STATUS EFIAPI SiblingEntryNotProvided();
void *NotProvidedEntry();

template <typename Table, typename Owner>
Owner *ServedTable<Table, Owner>::From(const void *self, const char *operation) {
  return dynamic_cast<Owner *>(SiblingProtocol::Serving(self, operation));
}

}  // namespace sbsim
