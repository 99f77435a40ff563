// The script's steps: what each returned, when it started and how long it took,
// and the records that calls returned, as they were at that moment.
#include "Report/Report.h"
#include "Report/ReportRecords.h"
#include "BoardFiles/Status.h"

namespace sbsim {
namespace {

// One overload per alternative of StepResult, picked by std::visit in AddText. The two record
// types give only a pointer to text further down, since AddText prints them in full after the
// table.
struct ResultText {
  std::string operator()(std::monostate) const { return ""; }
  std::string operator()(uint32_t revision) const { return Format("revision 0x%08X", revision); }
  std::string operator()(const UsbInfoView &) const { return "record below"; }
  std::string operator()(const HcLocationsView &) const { return "locations below"; }
  std::string operator()(uint8_t value) const { return Format("value %u", value); }
  std::string operator()(const std::string &note) const { return note; }
};

// Writes the value straight into the writer instead of returning it, so the caller must have
// written the key first, as AddJson does with "result". A step without a result still yields an
// explicit null.
struct ResultJson {
  JsonWriter &json;
  void operator()(std::monostate) const { json.Null(); }
  void operator()(uint32_t revision) const { json.Number(revision); }
  void operator()(const UsbInfoView &info) const { UsbInfoJson(json, info); }
  void operator()(const HcLocationsView &locations) const { HcLocationsJson(json, locations); }
  void operator()(uint8_t value) const { json.Number(value); }
  void operator()(const std::string &note) const { json.String(note); }
};

// The watchdog mark comes first and hides any status the step has; "-" means the step has no
// status at all.
std::string StatusText(const StepView &step) {
  if (step.stopped) return "WATCHDOG";
  if (!step.status) return "-";
  return StatusName(*step.status);
}

// Renders the same steps twice over: AddText as an aligned table followed by the records, AddJson
// as an array with each record inside its step.
class StepsReport final : public ReportSection {
 public:
  explicit StepsReport(Run &run) : steps_(run.steps) {}
  void AddText(std::string &out) const override {
    if (steps_.empty()) {
      Heading(out, "steps  none");
      return;
    }
    // The widths start at the heading words, less the terminating NUL that sizeof counts, and then
    // grow to the longest entry, so the heading and the rows share the same columns.
    size_t title = sizeof "steps" - 1, status = sizeof "status" - 1;
    for (const StepView &step : steps_) {
      title = std::max(title, step.title.size());
      status = std::max(status, StatusText(step).size());
    }
    // "step" is four characters wide, matching the right-aligned step number below; the title
    // column has no heading and is filled with blanks.
    Heading(out, Format("step  %-*s  %-*s  %10s  %10s  result", static_cast<int>(title), "", static_cast<int>(status),
                        "status", "at us", "took us"));
    for (size_t i = 0; i < steps_.size(); ++i) {
      const StepView &step = steps_[i];
      AppendRight(out, std::to_string(i + 1), 4);
      out += "  ";
      AppendLeft(out, UpToNul(step.title), title);
      out += "  ";
      AppendLeft(out, UpToNul(StatusText(step)), status);
      out += "  ";
      AppendRight(out, Us(step.startNs), 10);
      out += "  ";
      AppendRight(out, Us(step.endNs - step.startNs), 10);
      out += "  ";
      out += UpToNul(std::visit(ResultText{}, step.result));
      out += '\n';
    }
    // A second pass keeps the multi-line records out of the table. The number in each heading is
    // the row number above, counted from 1.
    for (size_t i = 0; i < steps_.size(); ++i) {
      if (const auto *info = std::get_if<UsbInfoView>(&steps_[i].result)) {
        Heading(out, Format("step %zu: SbUsbInfo", i + 1));
        UsbInfoText(out, *info, "  ");
      } else if (const auto *locations = std::get_if<HcLocationsView>(&steps_[i].result)) {
        Heading(out, Format("step %zu: UsbHcLocation", i + 1));
        HcLocationsText(out, *locations, "  ");
      }
    }
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("steps");
    report.BeginArray();
    for (const StepView &step : steps_) {
      report.BeginObject();
      report.Member("step", step.given);
      report.Member("title", step.title);
      report.Member("status", StatusJson(step.status));
      report.Member("stoppedByWatchdog", step.stopped);
      // The key has to be written before the visit, because ResultJson emits only the value.
      report.Key("result");
      std::visit(ResultJson{report}, step.result);
      report.Member("atUs", JsonMicroseconds(step.startNs));
      report.Member("virtualUs", JsonMicroseconds(step.endNs - step.startNs));
      report.EndObject();
    }
    report.EndArray();
  }

 private:
  // Holding a reference means the run must outlive this section.
  const std::vector<StepView> &steps_;  // the run's, read as the report renders
};

}  // namespace

std::unique_ptr<ReportSection> StepsSection(Run &run) { return std::make_unique<StepsReport>(run); }

}  // namespace sbsim
