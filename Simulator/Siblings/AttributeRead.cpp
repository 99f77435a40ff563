// The setup-attribute read protocol's members.
#include "Siblings/AttributeRead.h"
#include "HostImage/GuestEntry.h"

#include <algorithm>
#include <cstring>

namespace sbsim {
namespace {

// Answers attribute reads from values_, where a name holds either its text or the status its read
// fails with. GetAttribute checks the name and Size pointers first, then lets a fault rule end the
// call, then compares the namespace and looks up the name. Text goes back to the caller through
// CopyCut, whether it is a value or what a failing read leaves behind.
constexpr const char *kOperation = "AttributeRead.GetAttribute";
// Longer names are no attribute's: a name without an end is refused there.
constexpr size_t kMaxNameChars = 256;

// The text with its terminating null, cut to the caller's buffer of size bytes.
EFI_STATUS CopyCut(GuestMemory &memory, const std::u16string &text, UINT16 size, UINT16 *sizeOut, VOID *value,
                   EFI_STATUS status) {
  // "Setup" needs 12 bytes with its null. A size of 8 copies four characters and no null, and Size
  // then reports 8, not 12.
  size_t bytes = std::min<size_t>((text.size() + 1) * sizeof(char16_t), size);
  if (!memory.Write(kOperation, "Value", value, text.c_str(), bytes)) {
    return EFI_INVALID_PARAMETER;
  }
  // The result can be ignored because GetAttribute has already checked that Size may be written.
  memory.Put(kOperation, "Size", sizeOut, static_cast<UINT16>(bytes));
  return status;
}

}  // namespace

AttributeRead::AttributeRead(Machine &machine)
    : SiblingProtocol(machine, gAttributeReadProtocolGuid, "AttributeRead") {
  served_.table.Unused1 = NotProvidedEntry();
  served_.table.GetAttribute = GetAttribute;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI AttributeRead::GetAttribute(AttributeReadProtocol *self, EFI_GUID *nameSpace, CHAR16 *name,
                                              UINTN reserved, UINT16 *size, VOID *value) {
  AttributeRead *owner = decltype(served_)::From(self, kOperation);
  if (owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  GuestMemory &memory = owner->machine_.guestMemory();
  std::optional<std::u16string> key =
      name == nullptr ? std::u16string() : memory.Text(kOperation, "Name", name, kMaxNameChars);
  std::optional<UINT16> room = memory.Get(kOperation, "Size", size);
  if (!key || !room || !memory.CheckWrite(kOperation, "Size", size, sizeof *size)) {
    return EFI_INVALID_PARAMETER;
  }
  if (const FaultRule *failed = owner->Called("GetAttribute", {reserved, *room}, std::string(key->begin(), key->end()))) {
    // The copy's own status is dropped: the rule's status is returned even if Value could not be
    // written.
    if (failed->leftInBuffer) CopyCut(memory, *failed->leftInBuffer, *room, size, value, EFI_SUCCESS);
    return failed->status;
  }
  // Peek records nothing, so a null namespace can pass quietly to EFI_NOT_FOUND below, while an
  // unreadable one is refused by hand.
  std::optional<EFI_GUID> space = memory.Peek(nameSpace);
  if (nameSpace != nullptr && !space) {
    memory.Refuse(kOperation, "Namespace", nameSpace, sizeof(EFI_GUID), false);
    return EFI_INVALID_PARAMETER;
  }
  if (!space || !SameGuid(*space, gSetupAttributeGuid)) {
    return EFI_NOT_FOUND;
  }
  auto found = owner->values_.find(*key);
  if (found == owner->values_.end()) {
    return EFI_NOT_FOUND;
  }
  if (const EFI_STATUS *status = std::get_if<EFI_STATUS>(&found->second)) {
    auto left = owner->leftOnFailure_.find(*key);
    if (left != owner->leftOnFailure_.end()) {
      // Unlike under a fault rule, an unwritable Value replaces the attribute's status with
      // EFI_INVALID_PARAMETER here.
      return CopyCut(memory, left->second, *room, size, value, *status);
    }
    return *status;
  }
  return CopyCut(memory, std::get<std::u16string>(found->second), *room, size, value, EFI_SUCCESS);
}

}  // namespace sbsim
