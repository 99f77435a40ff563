// The report's sections in the order they are shown. A new section is one file
// defining its factory and one line here.
#include "Report/Report.h"

namespace sbsim {

// Builds a report from a finished run and writes it as plain text, JSON text or a JSON tree. This
// one list produces both the factory declarations and the calls in BuildReport, so its order is
// the order of every output form. BuildReport has to come first; the writers then just walk
// report.sections.
#define SBSIM_REPORT_SECTIONS(X) \
  X(RunSection)                  \
  X(DebugLevelSection)           \
  X(StepsSection)                \
  X(RecordsSection)              \
  X(SmmMessagesSection)          \
  X(SiblingCallsSection)         \
  X(BootServicesSection)         \
  X(BoardRegistersSection)       \
  X(UartsSection)                \
  X(GpioSection)                 \
  X(DiagnosticsSection)          \
  X(ProtocolsSection)            \
  X(PoolSection)                 \
  X(FaultsSection)               \
  X(TotalsSection)

#define SBSIM_DECLARE(factory) std::unique_ptr<ReportSection> factory(Run &run);
// Each factory must be defined in namespace sbsim with exactly this signature, or the program will
// not link.
SBSIM_REPORT_SECTIONS(SBSIM_DECLARE)
#undef SBSIM_DECLARE

Report BuildReport(Run &run) {
  Report report;
#define SBSIM_BUILD(factory) report.sections.push_back(factory(run));
  SBSIM_REPORT_SECTIONS(SBSIM_BUILD)
#undef SBSIM_BUILD
  return report;
}

std::string ReportText(const Report &report) {
  std::string out;
  for (const auto &section : report.sections) section->AddText(out);
  return out;
}

// Writes members only, so the caller must already have opened an object and must close it
// afterwards, as both functions below do.
void ReportMembers(const Report &report, JsonWriter &json) {
  json.Member("schemaVersion", kReportSchemaVersion);
  for (const auto &section : report.sections) section->AddJson(json);
}

std::string ReportJsonText(const Report &report, int indent) {
  std::string text;
  JsonWriter json(text, indent);
  json.BeginObject();
  ReportMembers(report, json);
  json.EndObject();
  return text;
}

// ordered_json keeps keys in insertion order, so the tree follows the section order too; the plain
// json type would sort them.
nlohmann::ordered_json ReportJson(const Report &report) {
  nlohmann::ordered_json tree;
  JsonWriter json(tree);
  json.BeginObject();
  ReportMembers(report, json);
  json.EndObject();
  return tree;
}

}  // namespace sbsim
