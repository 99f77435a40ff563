// Listing the cases of an inject campaign from a baseline report, and the board file of each.
#include "Command/InjectCases.h"

#include <algorithm>
#include <map>

#include "Board/InjectableCalls.h"
#include "BoardFiles/Status.h"

namespace sbsim {
namespace {

using Json = nlohmann::ordered_json;

// Uses the first argument named "Protocol": its "protocol" field if present, else its "text". An
// empty result makes CaseTitle leave out the parentheses.
std::string NamedProtocol(const Json &call) {
  for (const Json &argument : call.value("args", Json::array())) {
    if (argument.value("name", "") == "Protocol") {
      return argument.value("protocol", argument.value("text", ""));
    }
  }
  return "";
}

// Adds a case for each failing status of the call, the nth of its name.
void AddCases(std::vector<InjectionCase> &cases, std::map<std::string, uint64_t> &seen, const std::string &name,
              InjectionCase injection) {
  // Counted before the lookup and once per call, not per status, so nth is the call's place among
  // all calls of that name. A call with two failing statuses gives two cases with the same nth.
  uint64_t nth = ++seen[name];
  const InjectableCall *call = FindInjectableCall(name);
  if (call == nullptr) {
    return;
  }
  for (EFI_STATUS status : call->failures) {
    injection.call = name;
    injection.nth = nth;
    injection.status = status;
    cases.push_back(injection);
  }
}

}  // namespace

// Numbers are given while each list is read in its own order; the sort by time afterwards only
// reorders finished cases and does not renumber them.
std::vector<InjectionCase> FailableCalls(const Json &baseline) {
  std::vector<InjectionCase> cases;
  std::map<std::string, uint64_t> seen;
  for (const Json &call : baseline.value("bootServiceCalls", Json::array())) {
    InjectionCase injection;
    // Read as JSON first because the caller may be null, and asking value() for a string would
    // then throw.
    injection.caller = call.value("caller", Json("")).is_string() ? call["caller"].get<std::string>() : "";
    injection.phase = call.value("phase", "");
    injection.protocol = NamedProtocol(call);
    injection.atUs = call.value("atUs", 0.0);
    AddCases(cases, seen, call.value("service", ""), injection);
  }
  for (const Json &call : baseline.value("siblingCalls", Json::array())) {
    InjectionCase injection;
    // A sibling member has no return address recorded here, so its protocol takes the caller
    // column, and the protocol field stays empty.
    injection.caller = call.value("protocol", "");
    injection.phase = call.value("phase", "");
    injection.atUs = call.value("atUs", 0.0);
    AddCases(cases, seen, call.value("operation", ""), injection);
  }
  // A sibling member comes after the boot-service calls made at the same time.
  std::stable_sort(cases.begin(), cases.end(),
                   [](const InjectionCase &a, const InjectionCase &b) { return a.atUs < b.atUs; });
  return cases;
}

Json CaseRule(const InjectionCase &injection) {
  return Json{{"call", injection.call}, {"nth", injection.nth}, {"status", StatusName(injection.status)}};
}

Json CaseBoard(const Json &board, const InjectionCase &injection) {
  // Works on a copy, because the same board is the starting point of each case and must not
  // collect the rules of others.
  Json file = board;
  Json faults = Json::array();
  if (file.contains("faults") && file["faults"].is_array()) {
    faults = file["faults"];
  } else if (file.contains("faults")) {
    faults.push_back(file["faults"]);
  }
  faults.push_back(CaseRule(injection));
  file["faults"] = faults;
  return file;
}

std::string CaseTitle(const InjectionCase &injection) {
  std::string title = injection.call + " #" + std::to_string(injection.nth);
  if (!injection.protocol.empty()) title += " (" + injection.protocol + ")";
  return title;
}

}  // namespace sbsim
