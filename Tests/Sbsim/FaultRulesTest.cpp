// Fault rules of the board file, seen through `sbsim --json`: which call of the
// image fails, what it returned and what the report says of it; and hardware
// that fails, seen in what the devices and the port trace show.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "BoardFiles/BoardFile.h"
#include "SbsimRun.h"

namespace {

using Json = nlohmann::json;

constexpr const char *kUsbPortTableGuid = "6B052993-A563-41E6-8009-3B505EE44D18";

// The built-in board with these faults; its report.
Json RunWithFaults(const std::string &faults, std::vector<std::string> options = {}) {
  Json board = Json::parse(sbsim::BuiltinBoardText());
  board["faults"] = Json::parse(faults);
  sbtest::TempDir dir;
  std::vector<std::string> args{dir.File("board.json", board.dump()), "--json"};
  args.insert(args.end(), options.begin(), options.end());
  sbtest::Result result = sbtest::Sbsim(args);
  EXPECT_NE(2, result.status) << result.err;
  return result.status == 2 ? Json() : Json::parse(result.out);
}

// The boot-service calls of this service, in order.
std::vector<Json> CallsOf(const Json &report, const std::string &service) {
  std::vector<Json> calls;
  for (const Json &call : report["bootServiceCalls"]) {
    if (call["service"] == service) calls.push_back(call);
  }
  return calls;
}

TEST(FaultRules, TheNthCallOfAServiceFailsAndTheReportNamesIt) {
  Json report = RunWithFaults(R"([{ "call": "AllocatePool", "nth": 3, "status": "OutOfResources" }])");
  std::vector<Json> allocations = CallsOf(report, "AllocatePool");
  ASSERT_LT(3u, allocations.size());
  for (size_t i = 0; i < allocations.size(); ++i) {
    EXPECT_EQ(i == 2 ? "OutOfResources" : "Success", allocations[i]["status"]) << i;
    EXPECT_EQ(i == 2 ? Json("AllocatePool #3") : Json(nullptr), allocations[i]["injected"]) << i;
  }
  // The failed call handed nothing back: its arguments are its inputs only.
  EXPECT_EQ(2u, allocations[2]["args"].size());
  ASSERT_EQ(1u, report["injectedFaults"].size());
  EXPECT_EQ("AllocatePool", report["injectedFaults"][0]["service"]);
  EXPECT_EQ("OutOfResources", report["injectedFaults"][0]["status"]);
}

TEST(FaultRules, ANarrowedRuleFailsOnlyTheCallsNamingItsProtocolAndEveryOneFromTheNth) {
  Json report = RunWithFaults(std::string(R"([{ "call": "LocateProtocol:)") + kUsbPortTableGuid +
                              R"(", "nth": 2, "every": true, "status": "NotFound" }])");
  size_t seen = 0, failed = 0;
  for (const Json &call : CallsOf(report, "LocateProtocol")) {
    bool portTable = call["args"][0]["text"] == kUsbPortTableGuid;
    seen += portTable;
    bool injected = !call["injected"].is_null();
    EXPECT_EQ(portTable && seen >= 2, injected) << call.dump();
    failed += injected;
    if (injected) {
      EXPECT_EQ("NotFound", call["status"]);
    }
  }
  EXPECT_EQ(seen - 1, failed);
  EXPECT_LT(1u, failed);
}

TEST(FaultRules, ASiblingMemberFailsWithoutWritingItsOutput) {
  Json report = RunWithFaults(R"([{ "call": "GetPortCount", "status": "DeviceError" }])");
  const Json *portCount = nullptr;
  for (const Json &call : report["siblingCalls"]) {
    if (call["operation"] == "GetPortCount") portCount = &call;
    if (call["operation"] != "GetPortCount") {
      EXPECT_TRUE(call["injected"].is_null()) << call.dump();
    }
  }
  ASSERT_NE(nullptr, portCount);
  EXPECT_EQ("GetPortCount #1", (*portCount)["injected"]);
  ASSERT_EQ(1u, report["injectedFaults"].size());
  EXPECT_EQ("UsbPortTable.GetPortCount", report["injectedFaults"][0]["service"]);
  EXPECT_TRUE(report["injectedFaults"][0]["call"].is_null());
  // The caller asserts the status; the count it set to 0 stays 0.
  bool asserted = false;
  for (const Json &line : report["assertions"]) {
    asserted = asserted || line["text"].get<std::string>().find("Device Error") != std::string::npos;
  }
  EXPECT_TRUE(asserted) << report["assertions"].dump();
  EXPECT_EQ(0, report["sbUsbInfo"]["portCount"]);
}

TEST(FaultRules, AFailingCommunicateIsShownWithTheInjectedStatus) {
  Json report = RunWithFaults(R"([{ "call": "Communicate", "status": "AccessDenied" }])");
  ASSERT_EQ(1u, report["smmMessages"].size());
  EXPECT_EQ("AccessDenied", report["smmMessages"][0]["status"]);
  EXPECT_NE(std::string::npos, report["uarts"]["0x3f8"]["text"].get<std::string>().find("Communicate Returned Access Denied"));
}

// Shorthands keep their names and apply beside rules in one list.
TEST(FaultRules, ShorthandsAndRulesApplyTogether) {
  Json report = RunWithFaults(R"([{ "failRegisterProtocolNotify": "OutOfResources" },
                                  { "call": "CreateEvent", "status": "OutOfResources", "nth": 2 }])");
  std::vector<std::string> rules;
  for (const Json &fault : report["injectedFaults"]) rules.push_back(fault["rule"]);
  EXPECT_EQ(std::vector<std::string>{"failRegisterProtocolNotify"}, rules);
  EXPECT_EQ("OutOfResources", CallsOf(report, "RegisterProtocolNotify").at(0)["status"]);
  Json shorthand = RunWithFaults(R"({ "failAllocatePool": 2 })");
  EXPECT_EQ("failAllocatePool: 2", CallsOf(shorthand, "AllocatePool").at(1)["injected"]);
}

// The pin 6 write of the built-in script is a read-modify-write of its control
// register through the SMN window of die 0's root complex (0:0.0).
constexpr uint32_t kPin6Reset = 0x00C00000;
constexpr uint32_t kPin6Written = 0x00800000;

uint32_t Pin6(const Json &report) {
  for (const Json &pin : report["gpio"]) {
    if (pin["socket"] == 0 && pin["die"] == 0 && pin["pin"] == 6) return pin["control"];
  }
  return 0;
}

bool AllReadsOf(const Json &report, uint16_t first, uint16_t last, const std::string &device, uint32_t value) {
  bool any = false;
  for (const Json &access : report["trace"]) {
    if (!access.contains("port") || access["port"] < first || access["port"] > last || access["direction"] != "in") {
      continue;
    }
    any = true;
    if (access["device"] != device || access["value"] != value) return false;
  }
  return any;
}

// An absent device answers nothing: its ports are unclaimed, reads float high.
// (--exact: the run is the same without it once the poll skip proves its loops.)
TEST(DeviceFaults, AnAbsentSuperIoOrUartLeavesItsPortsUnclaimed) {
  Json noSuperIo = RunWithFaults(R"([{ "absent": "superIo" }])", {"--exact", "--trace"});
  EXPECT_TRUE(AllReadsOf(noSuperIo, 0x3F8, 0x3FF, "unclaimed", 0xFF));
  EXPECT_TRUE(noSuperIo["faults"].empty()) << noSuperIo["faults"].dump();
  EXPECT_EQ("", noSuperIo["uarts"]["0x3f8"]["text"]);
  EXPECT_EQ("", noSuperIo["uarts"]["0x2f8"]["text"]);

  Json noUart3 = RunWithFaults(R"([{ "absent": "uart3" }])", {"--exact", "--trace"});
  EXPECT_TRUE(AllReadsOf(noUart3, 0x3F8, 0x3FF, "unclaimed", 0xFF));
  EXPECT_EQ("", noUart3["uarts"]["0x3f8"]["text"]);
  EXPECT_NE(std::string::npos, noUart3["uarts"]["0x2f8"]["text"].get<std::string>().find("USB Host Controller"));
}

TEST(DeviceFaults, AnAbsentPciFunctionDropsWritesWhereAMasterAbortOnReadsLetsThemLand) {
  Json baseline = RunWithFaults("[]");
  ASSERT_EQ(kPin6Written, Pin6(baseline));
  Json absent = RunWithFaults(R"([{ "absent": { "bus": 0, "device": 0, "function": 0 } }])");
  EXPECT_EQ(kPin6Reset, Pin6(absent));
  Json aborted = RunWithFaults(R"([{ "masterAbort": { "bus": 0, "device": 0, "function": 0 } }])");
  // The write lands, built on the all-ones its read returned.
  EXPECT_NE(kPin6Reset, Pin6(aborted));
  EXPECT_NE(kPin6Written, Pin6(aborted));
}

// Line status stuck at 0: the transmitter never reads empty, and the serial
// start-up waits for it without a limit until the watchdog stops the entry.
TEST(DeviceFaults, AStuckRegisterAnswersItsValueToEveryRead) {
  Json report = RunWithFaults(R"([{ "stuck": { "port": "0x3fd", "value": 0 } }])", {"--trace"});
  EXPECT_TRUE(AllReadsOf(report, 0x3FD, 0x3FD, "UART 0x3F8", 0x00));
  ASSERT_EQ(1u, report["faults"].size());
  EXPECT_EQ("watchdog", report["faults"][0]["kind"]);
  EXPECT_NE(std::string::npos, report["faults"][0]["message"].get<std::string>().find("0x3FD"));
  EXPECT_TRUE(report["entry"]["status"].is_null());
}

}  // namespace
