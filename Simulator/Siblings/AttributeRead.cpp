// The setup-attribute read protocol's members.
#include "Siblings/AttributeRead.h"
#include "HostImage/GuestEntry.h"

#include <algorithm>
#include <cstring>

namespace sbsim {
namespace {

// The text with its terminating null, cut to the caller's buffer of *size bytes.
void CopyCut(const std::u16string &text, UINT16 *size, VOID *value) {
  size_t bytes = std::min<size_t>((text.size() + 1) * sizeof(char16_t), *size);
  std::memcpy(value, text.c_str(), bytes);
  *size = static_cast<UINT16>(bytes);
}

}  // namespace

AttributeRead::AttributeRead(Machine &machine)
    : SiblingProtocol(machine, gAttributeReadProtocolGuid, "AttributeRead") {
  served_.table.Unused1 = NotProvidedEntry();
  served_.table.GetAttribute = GetAttribute;
  served_.owner = this;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI AttributeRead::GetAttribute(AttributeReadProtocol *self, EFI_GUID *nameSpace, CHAR16 *name,
                                              UINTN reserved, UINT16 *size, VOID *value) {
  AttributeRead &owner = decltype(served_)::From(self);
  std::u16string key = name == nullptr ? std::u16string() : std::u16string(name);
  if (const FaultRule *failed = owner.Called("GetAttribute", {reserved, *size}, std::string(key.begin(), key.end()))) {
    if (failed->leftInBuffer) CopyCut(*failed->leftInBuffer, size, value);
    return failed->status;
  }
  if (nameSpace == nullptr || !SameGuid(*nameSpace, gSetupAttributeGuid)) {
    return EFI_NOT_FOUND;
  }
  auto found = owner.values_.find(key);
  if (found == owner.values_.end()) {
    return EFI_NOT_FOUND;
  }
  if (const EFI_STATUS *status = std::get_if<EFI_STATUS>(&found->second)) {
    auto left = owner.leftOnFailure_.find(key);
    if (left != owner.leftOnFailure_.end()) {
      CopyCut(left->second, size, value);
    }
    return *status;
  }
  CopyCut(std::get<std::u16string>(found->second), size, value);
  return EFI_SUCCESS;
}

}  // namespace sbsim
