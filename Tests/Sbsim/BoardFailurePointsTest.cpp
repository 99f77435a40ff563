// The driver's failure points, each set from a board file and seen in the JSON
// report: what was installed before the entry, what the port table and the
// setup attributes answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Command/Cli.h"

namespace {

using Json = nlohmann::json;

// Runs the board on the host image of the build; the report, or null when the run failed.
Json Report(const std::string &board) {
  // The process ID keeps test processes running in parallel from overwriting each other's board
  // file.
  std::string path = std::filesystem::temp_directory_path() / ("sbsim-failure-point-" + std::to_string(getpid()) + ".json");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the simulator opens it.
  std::ofstream(path) << board;
  std::string image = std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.so";
  const char *argv[] = {"sbsim", path.c_str(), "--json", "--image", image.c_str()};
  std::ostringstream out, err;
  int status = sbsim::SbsimMain(5, argv, out, err);
  // Removed before the status is checked, so a failed run leaves no file behind either.
  std::filesystem::remove(path);
  EXPECT_EQ(0, status) << err.str();
  // The output is parsed only after a successful run; the null value tells the caller to skip its
  // checks, since the failure is already recorded.
  return status == 0 ? Json::parse(out.str()) : Json();
}

// Looks for a part of the assertion text, so callers need not give the whole line.
bool Asserted(const Json &report, const std::string &text) {
  for (const Json &line : report["assertions"]) {
    if (line["text"].get<std::string>().find(text) != std::string::npos) return true;
  }
  return false;
}

size_t Instances(const Json &report, const std::string &guid) {
  size_t count = 0;
  // Adds one for each matching entry. The comparison is exact, letter case included, so the GUID
  // must be spelled as the report prints it.
  for (const Json &protocol : report["protocols"]) count += protocol["guid"] == guid;
  return count;
}

const char *const kServiceGuid = "E340302E-BE77-4018-9F83-F786DE98299B";
// Has to match the third port's path in Ports(), the internal one.
const char *const kInternalPath = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)";

// Three ports: the Vatro controller's, the Tolm controller's and an internal one.
std::string Ports(const std::string &extra = "") {
  // Yields one member of the board object, without the outer braces. The extra text goes inside
  // usbPortTable, just before its closing brace, so it must begin with a comma.
  return R"j("usbPortTable": { "ports": [
      { "type": 4, "portNumber": 1, "controllerPfa": "0x4103", "devicePath": "PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)/USB(0x1,0x0)" },
      { "type": 3, "portNumber": 2, "controllerPfa": "0x4204", "devicePath": "PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x4)/USB(0x2,0x0)" },
      { "type": 2, "portNumber": 0, "controllerPfa": "0x0A00", "devicePath": "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)" } ],
    "hostControllers": [ "PciRoot(0x0)/Pci(0x7,0x1)" ])j" +
         extra + " }";
}

// The refresh comes first because it fills the information that the cases then examine under
// sbUsbInfo.
const char *const kRefresh = R"j("script": [ { "call": "RefreshUsbInfo" }, { "call": "GetUsbInfo" } ])j";

TEST(BoardFailurePoints, EachIsReachedFromTheBoardFileAndShowsInTheReport) {
  struct Case {
    const char *name;
    std::string board;
    // Each check is a void function, so a failing ASSERT inside it ends that check only and the
    // loop goes on to the next case.
    std::function<void(const Json &)> check;
  };
  // Each row adds one failure point to an otherwise ordinary board. The first has an empty script,
  // so its one message can only come from the driver's entry. With noTable the count of 3
  // survives, but the first PFA stays 0 although the board lists 0x4103. With a failing count even
  // that stays 0. In the last row, port index 2 is filled in despite the "Off" left behind by the
  // failed read.
  const Case cases[] = {
      {"a trigger instance before the entry: the report goes out during the entry",
       "{ " + Ports() + R"j(, "csmUsbTrigger": {}, "smmCommunication": {}, "script": [] })j",
       [](const Json &report) {
         ASSERT_EQ(1u, report["smmMessages"].size());
         EXPECT_EQ(8, report["smmMessages"][0]["messageLength"]);
         EXPECT_TRUE(report["steps"].empty());
       }},
      {"another service instance before the entry: asserted, a second one installed, calls reach the driver's",
       "{ " + Ports() + R"j(, "otherSbService": {}, "script": [ { "call": "GetRevision" } ] })j",
       [](const Json &report) {
         EXPECT_EQ("Success", report["entry"]["status"]);
         EXPECT_TRUE(Asserted(report, "&gOrvaSbServiceProtocolGuid already installed in database"));
         EXPECT_EQ(2u, Instances(report, kServiceGuid));
         EXPECT_EQ(0x1000000, report["steps"][0]["result"]);
         EXPECT_TRUE(report["faults"].empty());
       }},
      {"GetPortTable succeeds with no table: only the count is kept",
       "{ " + Ports(R"j(, "noTable": true)j") + ", " + kRefresh + " }",
       [](const Json &report) {
         const Json &info = report["sbUsbInfo"];
         EXPECT_EQ(3, info["portCount"]);
         EXPECT_EQ(Json::array({nullptr, nullptr}), info["hcDevicePath"]);
         EXPECT_TRUE(info["fixedDevicePath"].is_null());
         EXPECT_EQ(0, info["portPfa"][0]);
         EXPECT_EQ(std::string::npos, report["uarts"]["0x3f8"]["text"].get<std::string>().find("USB Type"));
       }},
      {"GetPortCount fails: asserted with its status, no entry examined",
       "{ " + Ports(R"j(, "portCountStatus": "DeviceError")j") + R"j(, "debugLevelHob": "0x80000000", )j" + kRefresh +
           " }",
       [](const Json &report) {
         EXPECT_TRUE(Asserted(report, "!EFI_ERROR (Status)"));
         EXPECT_NE(std::string::npos, report["uarts"]["0x3f8"]["text"].get<std::string>().find(
                                          "ASSERT_EFI_ERROR (Status = Device Error)"));
         EXPECT_EQ(0, report["sbUsbInfo"]["portCount"]);
         EXPECT_TRUE(report["sbUsbInfo"]["portDevicePath"][0].is_null());
       }},
      {"a failing attribute read that leaves \"Off\" in the buffer: the internal port is still selected",
       "{ " + Ports() + R"j(, "attributes": { "InternalUsb": { "status": "NotFound", "leftInBuffer": "Off" } }, )j" +
           kRefresh + " }",
       [](const Json &report) {
         EXPECT_EQ(kInternalPath, report["sbUsbInfo"]["portDevicePath"][2]);
         EXPECT_EQ(0x0A000001, report["sbUsbInfo"]["portPfa"][2]);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Json report = Report(c.board);
    // A null report means the run itself failed, and indexing into it would only add misleading
    // failures.
    if (!report.is_null()) c.check(report);
  }
}

}  // namespace
