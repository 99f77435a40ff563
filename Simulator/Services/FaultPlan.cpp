// The fault plan: counting each call against the board's rules and naming the rule that fails it.
#include "Services/FaultPlan.h"

#include <algorithm>

namespace sbsim {

// Keeps the rules in the order they were added, each with its own count of matching calls. Consult
// advances those counts and picks the rule that fails the call, and a rule without a name is given
// one here.
void FaultPlan::Add(FaultRule rule) {
  if (rule.name.empty()) rule.name = FaultRuleName(rule);
  rules_.push_back({std::move(rule)});
}

const FaultRule *FaultPlan::Consult(std::string_view call, const std::vector<std::string_view> &protocols) {
  const FaultRule *failing = nullptr;
  for (Armed &armed : rules_) {
    const FaultRule &rule = armed.rule;
    if (rule.call != call ||
        (rule.protocol && std::find(protocols.begin(), protocols.end(), *rule.protocol) == protocols.end())) {
      continue;
    }
    armed.seen++;
    bool fails = rule.every ? armed.seen >= rule.nth : armed.seen == rule.nth;
    // No break: later rules must still count this call, though the earliest added wins.
    if (fails && failing == nullptr) failing = &rule;
  }
  return failing;
}

std::string FaultRuleName(const FaultRule &rule) {
  std::string name = rule.call;
  if (rule.protocol) name += ":" + *rule.protocol;
  name += " #" + std::to_string(rule.nth);
  if (rule.every) name += " and after";
  return name;
}

}  // namespace sbsim
