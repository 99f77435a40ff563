// The cases of a fault-injection campaign: each call of a baseline run that
// can fail, once for each failing status it may return, and the board file
// that makes exactly that call fail.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Uefi/UefiBaseType.h>

namespace sbsim {

struct InjectionCase {
  std::string call;      // the boot service or sibling member
  uint64_t nth = 1;      // which call of that name in the run, from 1
  EFI_STATUS status = 0;
  std::string caller;    // a boot service's return address ("image+0x..."); a sibling member's protocol
  std::string phase;     // "entry", "step 2", ...
  std::string protocol;  // the protocol the call names, by name where known; empty: none
  double atUs = 0;       // when the baseline made the call
};

// Every failable call of the baseline's JSON report, boot services and sibling
// members in the order they were made, each once a status.
std::vector<InjectionCase> FailableCalls(const nlohmann::ordered_json &baseline);

// The rule that fails the case's call: { "call", "nth", "status" }.
nlohmann::ordered_json CaseRule(const InjectionCase &injection);

// The board file with the case's rule after its own faults: the shorthand
// object, if the board has one, becomes the first element of the list.
nlohmann::ordered_json CaseBoard(const nlohmann::ordered_json &board, const InjectionCase &injection);

// "AllocatePool #3" or "LocateProtocol #5 (PlatformInfo)".
std::string CaseTitle(const InjectionCase &injection);

}  // namespace sbsim
