// The report of a run: one model, built section by section from the machine's
// Recorder and device state. Each section renders itself both as text and as
// JSON, in one place, so that nothing can be in one and missing from the other.
// The sections, in report order, are listed in ReportSections.cpp.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Report/JsonWriter.h"
#include "Report/ReportViews.h"
#include "Command/Run.h"

namespace sbsim {

// Raised whenever the JSON report changes shape (docs/report.schema.json).
inline constexpr int kReportSchemaVersion = 2;

class ReportSection {
 public:
  virtual ~ReportSection() = default;
  // Appends the section's lines; nothing when it has nothing to say.
  virtual void AddText(std::string &out) const = 0;
  // Writes the section's members into the report object.
  virtual void AddJson(JsonWriter &report) const = 0;
};

struct Report {
  std::vector<std::unique_ptr<ReportSection>> sections;
};

// The whole report of a finished run.
Report BuildReport(Run &run);

std::string ReportText(const Report &report);
// The report's members, the schema version first, into the object json has open.
void ReportMembers(const Report &report, JsonWriter &json);
// The JSON report as text: indent spaces a level, on one line when negative.
std::string ReportJsonText(const Report &report, int indent);
// The JSON report as a tree, for what reads it (expectations, a stored report).
nlohmann::ordered_json ReportJson(const Report &report);

}  // namespace sbsim
