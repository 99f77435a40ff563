// The driver's records in the report: SbUsbInfo and the UsbHcLocation array,
// as text and as JSON. Steps show them as they returned; the records section
// shows them at the end of the run.
#pragma once
#include <string>

#include "Report/JsonWriter.h"
#include "Report/ReportFormat.h"

namespace sbsim {

void UsbInfoText(std::string &out, const UsbInfoView &info, const std::string &indent);
void UsbInfoJson(JsonWriter &json, const UsbInfoView &info);
void HcLocationsText(std::string &out, const HcLocationsView &view, const std::string &indent);
void HcLocationsJson(JsonWriter &json, const HcLocationsView &view);

}  // namespace sbsim
