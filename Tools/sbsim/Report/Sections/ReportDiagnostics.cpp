// What the driver's debug support left: the halt markers the diagnostic port
// recorded, the breakpoints taken and the assertion lines on the first UART.
#include "Report/DeviceViews.h"
#include "Report/Report.h"
#include "Report/ReportFormat.h"
#include "Devices/PostCodePort.h"

namespace sbsim {
namespace {

// Reports the post codes, assertion lines and breakpoints of a run in one section. The constructor
// copies the two lists and the breakpoint count, and both output forms work from those copies
// alone. In the text each group keeps its own order, codes before assertions, so lines are not
// merged by time.
class DiagnosticsReport final : public ReportSection {
 public:
  explicit DiagnosticsReport(Run &run)
      : postCodes_(run.machine().recorder().postCodes),
        breakpoints_(run.machine().recorder().breakpointHits.size()),
        assertions_(AssertionLines(run.simulated())) {}
  void AddText(std::string &out) const override {
    // Any one of the three is enough to show the section. The JSON form has no such test and
    // writes all three keys even for a run that left nothing.
    if (postCodes_.empty() && breakpoints_ == 0 && assertions_.empty()) {
      return;
    }
    Heading(out, "diagnostics");
    for (const PostCode &code : postCodes_) {
      AppendFormat(out, "  %10s us  port 0x%X <- 0x%08X\n", Us(code.time).c_str(), PostCodePort::kPort, code.value);
    }
    for (const ConsoleLine &assertion : assertions_) {
      AppendFormat(out, "  %10s us  %s\n", Us(assertion.time).c_str(), assertion.text.c_str());
    }
    if (breakpoints_ != 0) out += "  " + Count(breakpoints_, "breakpoint", "breakpoints") + " taken\n";
  }
  void AddJson(JsonWriter &report) const override {
    report.Key("postCodes");
    report.BeginArray();
    for (const PostCode &code : postCodes_) {
      report.Object(Field("value", code.value), Field("atUs", JsonMicroseconds(code.time)));
    }
    report.EndArray();
    report.Member("breakpoints", breakpoints_);
    report.Key("assertions");
    report.BeginArray();
    for (const ConsoleLine &assertion : assertions_) {
      report.Object(Field("text", assertion.text), Field("atUs", JsonMicroseconds(assertion.time)));
    }
    report.EndArray();
  }

 private:
  std::vector<PostCode> postCodes_;
  // Only the number of hits is kept; where and when they happened is not part of this section.
  uint64_t breakpoints_ = 0;
  std::vector<ConsoleLine> assertions_;
};

}  // namespace

std::unique_ptr<ReportSection> DiagnosticsSection(Run &run) { return std::make_unique<DiagnosticsReport>(run); }

}  // namespace sbsim
