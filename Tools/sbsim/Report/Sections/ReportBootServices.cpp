// The image's boot-service calls: complete in the JSON, folded in the text
// (repeated identical calls are one line with a count), each injected fault
// shown at the call it made fail; and the life of each event.
#include "Report/Report.h"
#include "Report/CodeNames.h"
#include "Report/ReportFormat.h"
#include "Services/BootServiceNames.h"
#include "BoardFiles/Status.h"

namespace sbsim {
namespace {

// How an argument reads in the text: its meaning where it has one, a protocol
// by name where it is known.
std::string ArgumentText(const PointerTexts &pointers, const BootServiceCall &call, const CallArgument &argument) {
  // An argument without text is shown by its value: a pointer as the place it pointed at when the
  // call was made, anything else in decimal.
  if (argument.text.empty()) {
    return argument.pointer ? pointers.Text(argument.value, call.time) : std::to_string(argument.value);
  }
  std::string name = ProtocolName(argument.text);
  return name.empty() ? argument.text : name;
}

// One line of the text, standing for one call or several identical ones in a row. call points into
// the recorder and is the first of them, so the time shown is when the run of calls began.
struct CallLine {
  const BootServiceCall *call;
  std::string text;    // service and arguments
  std::string status;  // "Success", "-" for none
  std::string injected;
  size_t repeats = 1;
};

const char *ActionName(EventAction action) {
  switch (action) {
    case EventAction::Created: return "created";
    case EventAction::Signalled: return "signalled";
    case EventAction::Notified: return "notified";
    case EventAction::Closed: return "closed";
  }
  return "?";
}

class BootServicesReport final : public ReportSection {
 public:
  // Prepares what both outputs look up: the pool blocks, a name for each call site and the
  // injected faults by call. It reads the finished record and keeps references to it, so run must
  // outlive the section and record nothing more.
  explicit BootServicesReport(Run &run) : run_(run), recorder_(run.machine().recorder()), pointers_(run) {
    std::vector<uint64_t> callers;
    for (const BootServiceCall &call : recorder_.bootServiceCalls) callers.push_back(call.caller);
    callerNames_ = NameCode(run, callers, CodeKind::ReturnAddress);
    for (const InjectedFault &fault : recorder_.injectedFaults) {
      // fault.call is an index into bootServiceCalls; one past the recorded calls has no line to
      // be shown at and is left out. If two faults name the same call, the later rule stays.
      if (fault.call < recorder_.bootServiceCalls.size()) injectedAt_[fault.call] = fault.rule;
    }
  }
  void AddText(std::string &out) const override {
    const auto &calls = recorder_.bootServiceCalls;
    if (calls.empty()) {
      return;
    }
    std::vector<CallLine> lines;
    for (size_t i = 0; i < calls.size(); ++i) {
      const BootServiceCall &call = calls[i];
      std::string text = call.service + "(";
      for (size_t a = 0; a < call.args.size(); ++a) {
        if (a != 0) text += ", ";
        text += call.args[a].name;
        text += ' ';
        text += ArgumentText(pointers_, call, call.args[a]);
      }
      text += ")";
      auto injected = injectedAt_.find(i);
      CallLine line{&call, std::move(text), call.status ? StatusName(*call.status) : "-",
                    injected == injectedAt_.end() ? "" : injected->second};
      // Folds only neighbours, and only when arguments, status and TPL all agree. A call with an
      // injected fault never folds, in either direction: of three identical calls with the fault
      // in the second, all three get their own line.
      if (!lines.empty() && lines.back().text == line.text && lines.back().status == line.status &&
          line.injected.empty() && lines.back().injected.empty() && lines.back().call->tpl == call.tpl) {
        lines.back().repeats++;
        continue;
      }
      lines.push_back(std::move(line));
    }
    // Counts calls, not lines, so the number can be larger than the rows below it.
    Heading(out, "boot services  " + Count(calls.size(), "call", "calls"));
    AppendFormat(out, "  %10s  %-15s  %-20s  %s\n", "at us", "TPL", "status", "call");
    for (const CallLine &line : lines) {
      out += "  ";
      // Columns are padded but never cut, so a long status pushes the rest of its line to the
      // right.
      AppendRight(out, Us(line.call->time), 10);
      out += "  ";
      AppendLeft(out, TplName(line.call->tpl), 15);
      out += "  ";
      AppendLeft(out, line.status, 20);
      out += "  ";
      out += line.text;
      if (line.repeats > 1) {
        out += "  (x";
        AppendDecimal(out, line.repeats);
        out += ')';
      }
      if (!line.injected.empty()) out += "  <- injected by " + line.injected;
      out += '\n';
    }
    std::vector<const EventChange *> notified;
    for (const EventChange &change : recorder_.events) {
      if (change.action == EventAction::Notified) notified.push_back(&change);
    }
    if (!notified.empty()) {
      Heading(out, "notifications");
      for (const EventChange *change : notified) {
        // An end time of 0 marks a notification that did not return, so there is no duration to
        // work out. The temporary strings behind c_str() live until the whole call is done.
        AppendFormat(out, "  %10s us  event %llu at %s  took %s us\n", Us(change->time).c_str(),
                      static_cast<unsigned long long>(change->event), TplName(change->tpl).c_str(),
                      change->endTime != 0 ? Us(change->endTime - change->time).c_str() : "(stopped)");
      }
    }
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("bootServiceCalls");
    report.BeginArray();
    const auto &recorded = recorder_.bootServiceCalls;
    // Nothing is folded here. The index is also the key into injectedAt_, so the calls must be
    // visited by their place in the record.
    for (size_t i = 0; i < recorded.size(); ++i) {
      const BootServiceCall &call = recorded[i];
      report.BeginObject();
      report.Member("atUs", JsonMicroseconds(call.time));
      report.Member("tookUs", JsonMicroseconds(call.endTime - call.time));
      report.Member("service", call.service);
      report.Key("args");
      report.BeginArray();
      for (const CallArgument &argument : call.args) ArgumentJson(report, call, argument);
      report.EndArray();
      report.Member("status", StatusJson(call.status));
      report.Member("tpl", call.tpl);
      // Used twice: as the "caller" member and for the named form under "at".
      std::string caller = CodeAddress(run_, call.caller);
      report.Member("caller", caller);
      report.Member("phase", PhaseAt(run_, call.time));
      auto injected = injectedAt_.find(i);
      report.Key("injected");
      injected == injectedAt_.end() ? report.Null() : report.String(injected->second);
      // "at" appears only for call sites that NameCode could name, whereas "injected" is always
      // there, null when no fault was injected.
      if (auto name = callerNames_.find(call.caller); name != callerNames_.end()) {
        report.Key("at");
        CodeNameJson(report, caller, &name->second);
      }
      report.EndObject();
    }
    report.EndArray();
    report.Key("events");
    report.BeginArray();
    for (const EventChange &change : recorder_.events) {
      report.BeginObject();
      report.Member("atUs", JsonMicroseconds(change.time));
      report.Member("event", change.event);
      report.Member("action", ActionName(change.action));
      report.Member("tpl", change.tpl);
      report.Member("function", CodeAddress(run_, change.function));
      if (change.action == EventAction::Notified) {
        // The key stays for a notification that did not return, with null for its duration.
        report.Member("tookUs", change.endTime != 0 ? JsonMicroseconds(change.endTime - change.time) : Json(nullptr));
      }
      report.EndObject();
    }
    report.EndArray();
  }

 private:
  // An address is shown by where it points: the number differs from run to run.
  void ArgumentJson(JsonWriter &json, const BootServiceCall &call, const CallArgument &argument) const {
    json.BeginObject();
    json.Member("name", argument.name);
    // Left out for pointers, so that two runs of the same script can be compared; "text" carries
    // the place instead.
    if (!argument.pointer) json.Member("value", argument.value);
    if (!argument.text.empty()) {
      json.Member("text", argument.text);
    } else if (argument.pointer) {
      json.Member("text", pointers_.Text(argument.value, call.time));
    }
    // Looked up from the argument's own text and not from the pointer's place written above, so
    // only a known GUID adds this member.
    std::string protocol = ProtocolName(argument.text);
    if (!protocol.empty()) json.Member("protocol", protocol);
    json.EndObject();
  }

  Run &run_;
  const Recorder &recorder_;
  PointerTexts pointers_;
  // Key: the call's index in bootServiceCalls; value: the rule that made it fail.
  std::map<size_t, std::string> injectedAt_;
  std::map<uint64_t, CodeName> callerNames_;  // the driver's call sites by name
};

}  // namespace

std::unique_ptr<ReportSection> BootServicesSection(Run &run) { return std::make_unique<BootServicesReport>(run); }

}  // namespace sbsim
