// The calls of the image a fault rule may name: every boot service that returns
// a status and every member of the sibling protocols the machine serves. Each
// says whether a rule may narrow it to one protocol, and which failing
// statuses a firmware gives a call with valid arguments (what `sbsim inject`
// makes it return); a call without any is failed only by a rule that says how.
#pragma once
#include <string_view>
#include <vector>

#include <Uefi/UefiBaseType.h>

namespace sbsim {

struct InjectableCall {
  const char *name;
  const char *protocol;  // the sibling protocol serving it; null for a boot service
  bool namesProtocol;    // it takes a protocol GUID: a rule may name "NAME:GUID"
  std::vector<EFI_STATUS> failures;
};

const std::vector<InjectableCall> &InjectableCalls();
// The call of this name, or null.
const InjectableCall *FindInjectableCall(std::string_view name);

}  // namespace sbsim
