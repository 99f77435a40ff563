// The driver's SbUsbInfo and UsbHcLocation records as text and JSON.
#include "Report/ReportRecords.h"

#include <algorithm>

#include "Report/Report.h"

namespace sbsim {

void UsbInfoText(std::string &out, const UsbInfoView &info, const std::string &indent) {
  if (!info.valid) {
    out += indent + Format("record at 0x%llX cannot be read\n", static_cast<unsigned long long>(info.address));
    return;
  }
  out += indent + "PortCount " + std::to_string(info.portCount) + "\n";
  std::vector<std::string> paths;
  // The column is at least as wide as its heading; the minus one leaves out the literal's NUL.
  size_t width = sizeof "PortDevicePath" - 1;
  for (const DevicePathView &path : info.portDevicePath) {
    // A null path becomes empty here rather than "(null)", so that the loop below can recognise
    // and skip unused slots.
    paths.push_back(path.null ? "" : DevicePathDisplay(path));
    width = std::max(width, paths.back().size());
  }
  out += indent + Format("slot  %-*s  PortPfa\n", static_cast<int>(width), "PortDevicePath");
  // Rows follow portPfa, not portCount, so slots filled beyond the count the record states still
  // show. A slot with no path entry gets an empty path.
  for (size_t i = 0; i < info.portPfa.size(); ++i) {
    std::string path = i < paths.size() ? paths[i] : "";
    // Skipped only when both the path and the PFA are empty; a slot with just one of them is
    // shown. Numbers come from the array index, so if slots 1 and 3 are in use, the rows read 1
    // and 3.
    if (path.empty() && info.portPfa[i] == 0) {
      continue;
    }
    out += indent;
    AppendRight(out, std::to_string(i + 1), 4);
    out += "  ";
    AppendLeft(out, UpToNul(path), width);
    out += "  ";
    out += Pfa(info.portPfa[i]);
    out += '\n';
  }
  out += indent + "VatroPortPfa    " + Pfa(info.vatroPortPfa) + "\n";
  out += indent + "TolmPortPfa     " + Pfa(info.tolmPortPfa) + "\n";
  out += indent + "HcDevicePath    " + DevicePathDisplay(info.hcDevicePath[0]) + ", " +
         DevicePathDisplay(info.hcDevicePath[1]) + "\n";
  out += indent + "FixedDevicePath " + DevicePathDisplay(info.fixedDevicePath) + "\n";
  if (!info.reservedBytesZero) {
    out += indent + "reserved bytes  NOT all zero\n";
  }
}

namespace {

// Null paths are written as JSON null rather than left out, so an element's index stays its slot.
void PathsJson(JsonWriter &json, const char *key, const auto &paths) {
  json.Key(key);
  json.BeginArray();
  for (const DevicePathView &path : paths) PathJson(json, path);
  json.EndArray();
}

}  // namespace

// Unlike the text, this writes every member even for a record that could not be read. A reader
// must check "readable" before using the rest.
void UsbInfoJson(JsonWriter &json, const UsbInfoView &info) {
  json.BeginObject();
  json.Member("readable", info.valid);
  json.Member("portCount", info.portCount);
  PathsJson(json, "portDevicePath", info.portDevicePath);
  json.Member("portPfa", info.portPfa);
  json.Member("vatroPortPfa", info.vatroPortPfa);
  json.Member("tolmPortPfa", info.tolmPortPfa);
  PathsJson(json, "hcDevicePath", info.hcDevicePath);
  json.Key("fixedDevicePath");
  PathJson(json, info.fixedDevicePath);
  json.Member("reservedBytesZero", info.reservedBytesZero);
  json.EndObject();
}

void HcLocationsText(std::string &out, const HcLocationsView &view, const std::string &indent) {
  if (!view.valid) {
    out += indent + Format("array at 0x%llX cannot be read\n", static_cast<unsigned long long>(view.address));
    return;
  }
  for (size_t i = 0; i < view.locations.size(); ++i) {
    const HcLocationView &location = view.locations[i];
    // Bus and device are in hex and function in decimal, so bus 0, device 29, function 7 shows as
    // "00:1D.7". The controller number counts from 1.
    out += indent + Format("controller %zu  %-7s  segment %llu  %02llX:%02llX.%llu\n", i + 1,
                           location.present ? "present" : "absent", static_cast<unsigned long long>(location.segment),
                           static_cast<unsigned long long>(location.bus), static_cast<unsigned long long>(location.device),
                           static_cast<unsigned long long>(location.function));
  }
}

// Has no mark for an array that could not be read: it writes whatever locations the view holds,
// and an empty array when there are none.
void HcLocationsJson(JsonWriter &json, const HcLocationsView &view) {
  json.BeginArray();
  for (const HcLocationView &location : view.locations) {
    json.Object(Field("segment", location.segment), Field("bus", location.bus), Field("device", location.device),
                Field("function", location.function), Field("present", location.present));
  }
  json.EndArray();
}

namespace {

// The records at the end of the run; the text shows SbUsbInfo only when no
// step showed it already.
class RecordsReport final : public ReportSection {
 public:
  // Decodes both records when built, so the section must be made after the run has ended for "at
  // the end" to hold. The text and the JSON then show the same decoded views.
  explicit RecordsReport(Run &run)
      : info_(DecodeUsbInfo(run.machine(), run.usbInfo)),
        locations_(DecodeHcLocations(run.machine(), run.hcLocations)),
        shownByStep_(std::any_of(run.steps.begin(), run.steps.end(), [](const StepView &step) {
          return std::holds_alternative<UsbInfoView>(step.result);
        })) {}
  void AddText(std::string &out) const override {
    // An unreadable record gets no section in the text, not even its heading; the JSON still says
    // it is unreadable.
    if (!shownByStep_ && info_.valid) {
      Heading(out, "SbUsbInfo at the end");
      UsbInfoText(out, info_, "  ");
    }
  }
  void AddJson(JsonWriter &report) const override {
    // The JSON has both records whatever the steps showed, so its keys do not depend on the
    // script. The controller locations are added in the JSON alone.
    report.Key("sbUsbInfo");
    UsbInfoJson(report, info_);
    report.Key("usbHcLocation");
    HcLocationsJson(report, locations_);
  }

 private:
  UsbInfoView info_;
  HcLocationsView locations_;
  bool shownByStep_;
};

}  // namespace

// The section keeps decoded views and no reference to run.
std::unique_ptr<ReportSection> RecordsSection(Run &run) { return std::make_unique<RecordsReport>(run); }

}  // namespace sbsim
