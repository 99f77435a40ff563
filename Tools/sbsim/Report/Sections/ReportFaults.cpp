// The faults of the run, each with its kind, and the faults the board injected,
// each at the call it made fail.
#include "Report/Report.h"
#include "Report/CodeNames.h"
#include "Report/ReportFormat.h"
#include "BoardFiles/Status.h"

namespace sbsim {
namespace {

struct InjectedView {
  TimeNs time;
  std::string rule, service, phase;
  std::optional<size_t> call;
  EFI_STATUS status;
};

class FaultsReport final : public ReportSection {
 public:
  explicit FaultsReport(Run &run) : faults_(run.machine().recorder().faults) {
    const Recorder &recorder = run.machine().recorder();
    std::vector<uint64_t> pcs;
    for (const Fault &fault : faults_) {
      if (fault.pc) pcs.push_back(*fault.pc);
    }
    names_ = NameCode(run, pcs, CodeKind::Instruction);
    for (uint64_t pc : pcs) codeAddresses_[pc] = CodeAddress(run, pc);
    for (const InjectedFault &fault : recorder.injectedFaults) {
      InjectedView view{fault.time, fault.rule, "", PhaseAt(run, fault.time), std::nullopt, fault.status};
      if (fault.call < recorder.bootServiceCalls.size()) {
        view.call = fault.call;
        view.service = recorder.bootServiceCalls[fault.call].service;
      } else if (fault.siblingCall < recorder.siblingCalls.size()) {
        const SiblingCall &call = recorder.siblingCalls[fault.siblingCall];
        view.service = call.protocol + "." + call.operation;
      }
      injected_.push_back(view);
    }
  }
  void AddText(std::string &out) const override {
    for (const InjectedView &fault : injected_) {
      if (&fault == &injected_.front()) Heading(out, "injected faults");
      out += Format("  %10s us  %s: %s returned %s during %s\n", Us(fault.time).c_str(), fault.rule.c_str(),
                    fault.service.empty() ? "a host call" : fault.service.c_str(), StatusName(fault.status).c_str(),
                    fault.phase.c_str());
    }
    if (faults_.empty()) {
      out += "\nfaults  none\n";
      return;
    }
    Heading(out, "faults  " + Count(faults_.size(), "fault", "faults"));
    for (const Fault &fault : faults_) {
      std::string at;
      if (const CodeName *name = NameOf(fault)) at = " (at " + CodeNameText(*name) + ")";
      out += Format("  %10s us  %-19s  %s%s\n", Us(fault.time).c_str(), FaultKindName(fault.kind), fault.text.c_str(),
                    at.c_str());
    }
  }
  void AddJson(nlohmann::ordered_json &report) const override {
    Json faults = Json::array();
    for (const Fault &fault : faults_) {
      faults.push_back(Json{{"kind", FaultKindName(fault.kind)},
                            {"message", fault.text},
                            {"atUs", JsonMicroseconds(fault.time)},
                            {"address", fault.hasAddress ? Json(fault.address) : Json(nullptr)}});
      if (const CodeName *name = NameOf(fault)) {
        faults.back()["at"] = CodeNameJson(codeAddresses_.at(*fault.pc), name);
      }
    }
    report["faults"] = std::move(faults);
    Json injected = Json::array();
    for (const InjectedView &fault : injected_) {
      injected.push_back(Json{{"rule", fault.rule},
                              {"service", fault.service.empty() ? Json(nullptr) : Json(fault.service)},
                              {"call", fault.call ? Json(*fault.call) : Json(nullptr)},
                              {"status", StatusName(fault.status)},
                              {"atUs", JsonMicroseconds(fault.time)},
                              {"phase", fault.phase}});
    }
    report["injectedFaults"] = std::move(injected);
  }

 private:
  const CodeName *NameOf(const Fault &fault) const {
    if (!fault.pc) return nullptr;
    auto found = names_.find(*fault.pc);
    return found == names_.end() ? nullptr : &found->second;
  }

  std::vector<Fault> faults_;
  std::map<uint64_t, CodeName> names_;
  std::map<uint64_t, std::string> codeAddresses_;
  std::vector<InjectedView> injected_;
};

}  // namespace

std::unique_ptr<ReportSection> FaultsSection(Run &run) { return std::make_unique<FaultsReport>(run); }

}  // namespace sbsim
