// The report as one JSON document, in the field order of the command's
// documented interface.
#include <cstdio>

#include "JsonTime.h"

#include "Report.h"
#include "Status.h"

namespace sbsim {
namespace {

using Json = nlohmann::ordered_json;

// A null pointer becomes JSON null, while a non-null one becomes whatever DevicePathDisplay gives
// for it, so a reader can tell the two apart.
Json PathJson(const DevicePathView &path) {
  if (path.null) {
    return nullptr;
  }
  return DevicePathDisplay(path);
}

// JSON object keys must be strings, so addresses and register numbers are written as lower-case
// hex without padding: 64 becomes "0x40". The longest result, "0x" with 16 digits and the NUL,
// takes 19 of the 24 bytes.
std::string HexKey(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

Json UsbInfoJson(const UsbInfoView &info) {
  // Null paths are pushed as null and not skipped, so an element's position in the array remains
  // its slot.
  Json paths = Json::array();
  for (const DevicePathView &path : info.portDevicePath) paths.push_back(PathJson(path));
  Json hc = Json::array();
  for (const DevicePathView &path : info.hcDevicePath) hc.push_back(PathJson(path));
  // The library turns a braced list into an object when each element is a pair starting with a
  // string. An element of any other shape would make the whole list an array. The ordered type
  // keeps the fields as listed.
  return Json{{"portCount", info.portCount},
              {"portDevicePath", paths},
              {"portPfa", info.portPfa},
              {"vatroPortPfa", info.vatroPortPfa},
              {"tolmPortPfa", info.tolmPortPfa},
              {"hcDevicePath", hc},
              {"fixedDevicePath", PathJson(info.fixedDevicePath)},
              {"reservedBytesZero", info.reservedBytesZero}};
}

Json HcLocationsJson(const HcLocationsView &view) {
  // Starting from Json::array() makes an empty list print as [], where a default-constructed Json
  // would print as null. The other lists of the report start the same way.
  Json locations = Json::array();
  for (const HcLocationView &location : view.locations) {
    locations.push_back(Json{{"segment", location.segment},
                             {"bus", location.bus},
                             {"device", location.device},
                             {"function", location.function},
                             {"present", location.present}});
  }
  return locations;
}

// std::visit needs the same return type from every overload, so each one converts to Json. The
// uint8_t value comes out as a number, not as a character.
struct ResultJson {
  Json operator()(std::monostate) const { return nullptr; }
  Json operator()(uint32_t revision) const { return revision; }
  Json operator()(const UsbInfoView &info) const { return UsbInfoJson(info); }
  Json operator()(const HcLocationsView &locations) const { return HcLocationsJson(locations); }
  Json operator()(uint8_t value) const { return value; }
  Json operator()(const std::string &note) const { return note; }
};

// A status is written by name, and null stands for a step or entry that has none.
Json StatusJson(const std::optional<EFI_STATUS> &status) {
  if (!status) {
    return nullptr;
  }
  return StatusName(*status);
}

}  // namespace

// Fields appear in the order they are assigned, because the ordered type keeps insertion order;
// moving an assignment to a new key moves the field in the output.
nlohmann::ordered_json ReportJson(const Report &report) {
  Json json;
  json["board"] = report.board;
  json["image"] = report.image;
  json["entry"] = Json{{"status", StatusJson(report.entryStatus)}, {"virtualUs", JsonMicroseconds(report.entryNs)}};
  Json steps = Json::array();
  for (const StepView &step : report.steps) {
    // The duration is the difference of two clock readings, so a step from 5000 ns to 8000 ns
    // counts as 3000 ns before JsonMicroseconds converts it.
    steps.push_back(Json{{"step", step.given},
                         {"status", StatusJson(step.status)},
                         {"result", std::visit(ResultJson{}, step.result)},
                         {"virtualUs", JsonMicroseconds(step.endNs - step.startNs)}});
  }
  json["steps"] = steps;
  json["sbUsbInfo"] = UsbInfoJson(report.sbUsbInfo);
  json["usbHcLocation"] = HcLocationsJson(report.usbHcLocation);
  Json smm = Json::array();
  for (const SmmMessageView &message : report.smmMessages) {
    smm.push_back(Json{{"headerGuid", message.headerGuid},
                       {"messageLength", message.messageLength},
                       {"vatroXhciPfa", message.vatroXhciPfa},
                       {"tolmXhciPfa", message.tolmXhciPfa},
                       {"size", message.size},
                       {"status", StatusName(message.status)}});
  }
  json["smmMessages"] = smm;
  Json calls = Json::array();
  for (const SiblingCallView &call : report.siblingCalls) {
    // A text argument goes first and the numbers follow: text "A" with 1 and 2 gives ["A",1,2]. An
    // empty text is left out, so a call with no arguments gives [].
    Json args = Json::array();
    if (!call.text.empty()) args.push_back(call.text);
    for (uint64_t arg : call.args) args.push_back(arg);
    calls.push_back(Json{{"protocol", call.protocol}, {"operation", call.operation}, {"args", args}});
  }
  json["siblingCalls"] = calls;
  Json uarts = Json::object();
  // The loop runs over the known bases and not over the map, so every base has an entry; one the
  // report holds nothing for shows the defaults of UartView.
  for (uint16_t base : kUartBases) {
    auto found = report.uarts.find(base);
    // One branch is a temporary, so the conditional yields a copy, and binding it to the const
    // reference keeps that copy alive for the loop body.
    const UartView &uart = found == report.uarts.end() ? UartView{} : found->second;
    uarts[HexKey(base)] = Json{{"text", uart.text},
                               {"lcr", uart.lcr},
                               {"divisor", uart.divisor},
                               {"fcr", uart.fcr},
                               {"mcr", uart.mcr}};
  }
  json["uarts"] = uarts;
  json["superIo"] = Json{{"writes", report.superIo.writes},
                         {"uart3Active", report.superIo.uart3Active},
                         {"uart2Active", report.superIo.uart2Active}};
  Json registers = Json::object();
  // Registers are keyed by hex text here, whereas the write list below gives the register as a
  // plain number.
  for (const auto &[reg, value] : report.boardRegisters) registers[HexKey(reg)] = value;
  json["boardRegisters"] = registers;
  Json writes = Json::array();
  for (const BoardRegisterWrite &write : report.boardRegisterWrites) {
    writes.push_back(Json{{"register", write.index}, {"value", write.value}, {"atUs", JsonMicroseconds(write.time)}});
  }
  json["boardRegisterWrites"] = writes;
  Json gpio = Json::array();
  for (const GpioView &pin : report.gpio) {
    gpio.push_back(Json{{"socket", pin.socket}, {"die", pin.die}, {"pin", pin.pin}, {"control", pin.control}});
  }
  json["gpio"] = gpio;
  // The library converts these lists element by element, so an empty one is [].
  json["postCodes"] = report.postCodes;
  json["breakpoints"] = report.breakpoints;
  json["assertions"] = report.assertions;
  Json protocols = Json::array();
  for (const ProtocolView &protocol : report.protocols) {
    protocols.push_back(Json{{"guid", protocol.guid}, {"handle", protocol.handle}});
  }
  json["protocols"] = protocols;
  json["pool"] = Json{{"outstanding", report.pool.outstanding},
                      {"outstandingBytes", report.pool.outstandingBytes},
                      {"badFrees", report.pool.badFrees}};
  Json faults = Json::array();
  for (const FaultView &fault : report.faults) faults.push_back(fault.text);
  json["faults"] = faults;
  json["virtualUs"] = JsonMicroseconds(report.virtualNs);
  return json;
}

}  // namespace sbsim
