// Calls the driver made out of itself: the SMM messages it sent and its calls
// into the sibling protocols.
#include "Report/Report.h"
#include "Report/ReportFormat.h"
#include "BoardFiles/Status.h"

#include <map>

namespace sbsim {
namespace {

// Turns the SMM messages and sibling calls that a run recorded into two report sections, each with
// a text and a JSON form. The constructors collect the data, so the const Add methods do little
// beyond formatting. The sibling section also keeps a reference to the Run for phase lookups, so
// the Run must outlive it. With nothing recorded the text form adds nothing at all, while the JSON
// form still writes its key with an empty array.
class SmmMessagesReport final : public ReportSection {
 public:
  explicit SmmMessagesReport(Run &run) {
    for (const SmmMessage &message : run.simulated().siblings().smmCommunication.Messages()) {
      messages_.push_back(DecodeSmmMessage(message));
    }
  }
  void AddText(std::string &out) const override {
    if (messages_.empty()) {
      return;
    }
    Heading(out, "SMM messages");
    for (const SmmMessageView &message : messages_) {
      // The c_str() pointers refer to temporaries that live until this statement ends, so the
      // conversions have to stay inside the call.
      AppendFormat(out, "  at %s us  %s  length %llu  size %llu  -> %s\n", Us(message.timeNs).c_str(),
                    message.bytes < sizeof(EFI_GUID) ? "(no header)" : GuidText(message.headerGuid).c_str(),
                    static_cast<unsigned long long>(message.messageLength),
                    static_cast<unsigned long long>(message.size), StatusName(message.status).c_str());
      out += "    VatroXhciPfa  " + Pfa(message.vatroXhciPfa) + "\n";
      out += "    TolmXhciPfa   " + Pfa(message.tolmXhciPfa) + "\n";
    }
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("smmMessages");
    report.BeginArray();
    for (const SmmMessageView &message : messages_) {
      // Stays unset when fewer bytes were sent than a GUID takes, the same limit the text form
      // uses for "(no header)": 15 bytes give no GUID, 16 do.
      std::optional<std::string> guid;
      if (message.bytes >= sizeof(EFI_GUID)) guid = GuidText(message.headerGuid);
      report.Object(Field("atUs", JsonMicroseconds(message.timeNs)), Field("headerGuid", guid),
                    Field("messageLength", message.messageLength), Field("vatroXhciPfa", message.vatroXhciPfa),
                    Field("tolmXhciPfa", message.tolmXhciPfa), Field("size", message.size),
                    Field("bytesSent", message.bytes), Field("status", StatusName(message.status)));
    }
    report.EndArray();
  }

 private:
  std::vector<SmmMessageView> messages_;
};

class SiblingCallsReport final : public ReportSection {
 public:
  explicit SiblingCallsReport(Run &run) : run_(run), calls_(run.machine().recorder().siblingCalls) {
    for (const InjectedFault &fault : run.machine().recorder().injectedFaults) {
      // siblingCall is an index into siblingCalls. An index past the end means the fault did not
      // hit a sibling call, and it is skipped here. If two faults name the same call, the later
      // rule replaces the earlier one.
      if (fault.siblingCall < calls_.size()) injectedAt_[fault.siblingCall] = fault.rule;
    }
  }
  void AddText(std::string &out) const override {
    if (calls_.empty()) {
      return;
    }
    Heading(out, "calls into sibling protocols");
    for (size_t i = 0; i < calls_.size(); ++i) {
      const SiblingCall &call = calls_[i];
      std::string args;
      if (!call.text.empty()) args = "\"" + call.text + "\"";
      // The quoted text, if there is one, comes first and the numbers follow. The separator is
      // left out only while args is still empty, so text T with numbers a and b gives "T", a, b
      // and the numbers alone give a, b.
      for (uint64_t arg : call.args) args += (args.empty() ? "" : ", ") + Hex(arg);
      auto injected = injectedAt_.find(i);
      out += "  ";
      AppendRight(out, Us(call.time), 10);
      out += " us  ";
      out += UpToNul(call.protocol);
      out += '.';
      out += UpToNul(call.operation);
      out += '(';
      out += UpToNul(args);
      out += ')';
      if (injected != injectedAt_.end()) {
        out += "  <- injected by ";
        out += UpToNul(injected->second);
      }
      out += '\n';
    }
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("siblingCalls");
    report.BeginArray();
    for (size_t i = 0; i < calls_.size(); ++i) {
      const SiblingCall &call = calls_[i];
      report.BeginObject();
      report.Member("atUs", JsonMicroseconds(call.time));
      report.Member("protocol", call.protocol);
      report.Member("operation", call.operation);
      report.Key("args");
      report.BeginArray();
      if (!call.text.empty()) report.String(call.text);
      for (uint64_t arg : call.args) report.Number(arg);
      report.EndArray();
      report.Member("phase", PhaseAt(run_, call.time));
      auto injected = injectedAt_.find(i);
      report.Key("injected");
      // The key is already written, so one of the two branches has to supply its value.
      injected == injectedAt_.end() ? report.Null() : report.String(injected->second);
      report.EndObject();
    }
    report.EndArray();
  }

 private:
  Run &run_;
  // A copy whose positions are the keys of injectedAt_, so its order must stay as recorded.
  std::vector<SiblingCall> calls_;
  std::map<size_t, std::string> injectedAt_;  // sibling call → the rule that failed it
};

}  // namespace

std::unique_ptr<ReportSection> SmmMessagesSection(Run &run) { return std::make_unique<SmmMessagesReport>(run); }
std::unique_ptr<ReportSection> SiblingCallsSection(Run &run) { return std::make_unique<SiblingCallsReport>(run); }

}  // namespace sbsim
