// The faults of the run, each with its kind, and the faults the board injected,
// each at the call it made fail.
#include "Report/Report.h"
#include "Report/CodeNames.h"
#include "Report/ReportFormat.h"
#include "BoardFiles/Status.h"

namespace sbsim {
namespace {

// Reports the faults that occurred in a run and, separately, the ones that were injected into
// calls. The constructor resolves everything that needs the Run: names and addresses for the
// faulting code, and the service and phase of each injected fault. The output methods then read
// only members. Injected faults come first in the text but last in the JSON.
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
    // These addresses are the faulting instructions themselves, unlike the return addresses that
    // the pool section looks up, so the kind passed here matters.
    names_ = NameCode(run, pcs, CodeKind::Instruction);
    for (uint64_t pc : pcs) codeAddresses_[pc] = CodeAddress(run, pc);
    for (const InjectedFault &fault : recorder.injectedFaults) {
      // Service and call start out empty and are filled in only if one of the two indices below
      // points to a recorded call.
      InjectedView view{fault.time, fault.rule, "", PhaseAt(run, fault.time), std::nullopt, fault.status};
      // Each index is checked against its own list, and one past the end means the fault does not
      // belong there. If neither fits, service stays empty: the text then says "a host call" and
      // the JSON field is given no value. A sibling call fills service but leaves call unset,
      // since call indexes boot service calls only.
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
      // Comparing addresses prints the heading before the first element only. This works because
      // the loop variable is a reference into injected_; with a copy it would never match.
      if (&fault == &injected_.front()) Heading(out, "injected faults");
      AppendFormat(out, "  %10s us  %s: %s returned %s during %s\n", Us(fault.time).c_str(), fault.rule.c_str(),
                    fault.service.empty() ? "a host call" : fault.service.c_str(), StatusName(fault.status).c_str(),
                    fault.phase.c_str());
    }
    if (faults_.empty()) {
      // Unlike the injected faults, an absence of faults is stated outright.
      out += "\nfaults  none\n";
      return;
    }
    Heading(out, "faults  " + Count(faults_.size(), "fault", "faults"));
    for (const Fault &fault : faults_) {
      std::string at;
      if (const CodeName *name = NameOf(fault)) at = " (at " + CodeNameText(*name) + ")";
      AppendFormat(out, "  %10s us  %-19s  %s%s\n", Us(fault.time).c_str(), FaultKindName(fault.kind), fault.text.c_str(),
                    at.c_str());
    }
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("faults");
    report.BeginArray();
    for (const Fault &fault : faults_) {
      report.BeginObject();
      report.Member("kind", FaultKindName(fault.kind));
      report.Member("message", fault.text);
      report.Member("atUs", JsonMicroseconds(fault.time));
      report.Key("address");
      fault.hasAddress ? report.Number(fault.address) : report.Null();
      // Without a name the "at" key is left out, not written as null.
      if (const CodeName *name = NameOf(fault)) {
        report.Key("at");
        // A name exists only for a fault with a pc, and the constructor stored an address for
        // every such pc, so neither the dereference nor at() can fail here.
        CodeNameJson(report, codeAddresses_.at(*fault.pc), name);
      }
      report.EndObject();
    }
    report.EndArray();
    report.Key("injectedFaults");
    report.BeginArray();
    for (const InjectedView &fault : injected_) {
      report.Object(Field("rule", fault.rule),
                    Field("service", fault.service.empty() ? std::nullopt : std::optional(fault.service)),
                    Field("call", fault.call), Field("status", StatusName(fault.status)),
                    Field("atUs", JsonMicroseconds(fault.time)), Field("phase", fault.phase));
    }
    report.EndArray();
  }

 private:
  // Returns null when the fault has no pc or its pc has no name. The pointer refers into names_,
  // which does not change after construction.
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
