// Calls the driver made out of itself: the SMM messages it sent and its calls
// into the sibling protocols.
#include "Report/Report.h"
#include "Report/ReportFormat.h"
#include "BoardFiles/Status.h"

namespace sbsim {
namespace {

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
      out += Format("  at %s us  %s  length %llu  size %llu  -> %s\n", Us(message.timeNs).c_str(),
                    message.bytes < sizeof(EFI_GUID) ? "(no header)" : GuidText(message.headerGuid).c_str(),
                    static_cast<unsigned long long>(message.messageLength),
                    static_cast<unsigned long long>(message.size), StatusName(message.status).c_str());
      out += "    VatroXhciPfa  " + Pfa(message.vatroXhciPfa) + "\n";
      out += "    TolmXhciPfa   " + Pfa(message.tolmXhciPfa) + "\n";
    }
  }
  void AddJson(nlohmann::ordered_json &report) const override {
    Json smm = Json::array();
    for (const SmmMessageView &message : messages_) {
      smm.push_back(Json{{"atUs", JsonMicroseconds(message.timeNs)},
                         {"headerGuid", message.bytes < sizeof(EFI_GUID) ? Json(nullptr) : Json(GuidText(message.headerGuid))},
                         {"messageLength", message.messageLength},
                         {"vatroXhciPfa", message.vatroXhciPfa},
                         {"tolmXhciPfa", message.tolmXhciPfa},
                         {"size", message.size},
                         {"bytesSent", message.bytes},
                         {"status", StatusName(message.status)}});
    }
    report["smmMessages"] = smm;
  }

 private:
  std::vector<SmmMessageView> messages_;
};

class SiblingCallsReport final : public ReportSection {
 public:
  explicit SiblingCallsReport(Run &run) : calls_(run.machine().recorder().siblingCalls) {}
  void AddText(std::string &out) const override {
    if (calls_.empty()) {
      return;
    }
    Heading(out, "calls into sibling protocols");
    for (const SiblingCall &call : calls_) {
      std::string args;
      if (!call.text.empty()) args = "\"" + call.text + "\"";
      for (uint64_t arg : call.args) args += (args.empty() ? "" : ", ") + Hex(arg);
      out += Format("  %10s us  %s.%s(%s)\n", Us(call.time).c_str(), call.protocol.c_str(), call.operation.c_str(),
                    args.c_str());
    }
  }
  void AddJson(nlohmann::ordered_json &report) const override {
    Json calls = Json::array();
    for (const SiblingCall &call : calls_) {
      Json args = Json::array();
      if (!call.text.empty()) args.push_back(call.text);
      for (uint64_t arg : call.args) args.push_back(arg);
      calls.push_back(Json{{"atUs", JsonMicroseconds(call.time)},
                           {"protocol", call.protocol},
                           {"operation", call.operation},
                           {"args", args}});
    }
    report["siblingCalls"] = calls;
  }

 private:
  std::vector<SiblingCall> calls_;
};

}  // namespace

std::unique_ptr<ReportSection> SmmMessagesSection(Run &run) { return std::make_unique<SmmMessagesReport>(run); }
std::unique_ptr<ReportSection> SiblingCallsSection(Run &run) { return std::make_unique<SiblingCallsReport>(run); }

}  // namespace sbsim
