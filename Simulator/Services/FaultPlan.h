// The failures a board injects into the calls the image makes: boot services
// through the table and the members of the sibling protocols. Every such call
// is put to the plan as it starts; a rule that matches it decides that the call
// fails with the rule's status instead of doing its work.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Uefi/UefiBaseType.h>

namespace sbsim {

struct FaultRule {
  std::string call = {};                // a boot service or a sibling member: "AllocatePool", "GetPortCount"
  std::optional<std::string> protocol = std::nullopt;  // GUID text (upper case): only calls naming this protocol count
  uint64_t nth = 1;                     // the Nth matching call fails (from 1)
  bool every = false;                   // and every matching call after it
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<std::u16string> leftInBuffer = std::nullopt;  // GetAttribute: the text a failing read leaves in the buffer
  std::string name = {};                // how the report names the rule: "failAllocatePool: 2"
};

class FaultPlan {
 public:
  // Matching calls are counted from the moment the rule is added.
  void Add(FaultRule rule);
  bool Empty() const { return rules_.empty(); }
  // Counts the call against every rule it matches; the first rule that makes
  // it fail, or null. protocols: the GUID texts of the protocols the call names.
  const FaultRule *Consult(std::string_view call, const std::vector<std::string_view> &protocols);

 private:
  struct Armed {
    FaultRule rule;
    uint64_t seen = 0;
  };
  std::vector<Armed> rules_;
};

// The rule's name when the board file gave it none: "LocateProtocol:GUID #2",
// "GetPortCount #1 and after".
std::string FaultRuleName(const FaultRule &rule);

}  // namespace sbsim
