// The setup-attribute read protocol: attribute values by name, or a failing
// status for an attribute whose read fails.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "Siblings/SiblingProtocol.h"
#include <Protocol/SiblingProtocols.h>

namespace sbsim {

class AttributeRead final : public SiblingProtocol {
 public:
  explicit AttributeRead(Machine &machine);

  // The value is copied into the caller's 62-byte buffer with its terminating
  // null, cut to the buffer; a value of 31 or more characters therefore fills it
  // without a terminator, as a misbehaving provider would.
  void Set(const std::u16string &name, const std::u16string &value) {
    values_[name] = value;
    leftOnFailure_.erase(name);
  }
  // A failing read; with leftInBuffer it still writes that text into the buffer,
  // as a provider may leave a partial value behind, so that the caller must go
  // by the status alone.
  void Fail(const std::u16string &name, EFI_STATUS status, std::optional<std::u16string> leftInBuffer = {}) {
    values_[name] = status;
    if (leftInBuffer) {
      leftOnFailure_[name] = *leftInBuffer;
    } else {
      leftOnFailure_.erase(name);
    }
  }
  void Remove(const std::u16string &name) {
    values_.erase(name);
    leftOnFailure_.erase(name);
  }

 private:
  void *Interface() override { return &served_.table; }
  static EFI_STATUS EFIAPI GetAttribute(AttributeReadProtocol *self, EFI_GUID *nameSpace, CHAR16 *name,
                                        UINTN reserved, UINT16 *size, VOID *value);

  ServedTable<AttributeReadProtocol, AttributeRead> served_;
  std::map<std::u16string, std::variant<std::u16string, EFI_STATUS>> values_;
  std::map<std::u16string, std::u16string> leftOnFailure_;
};

}  // namespace sbsim
