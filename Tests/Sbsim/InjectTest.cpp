// `sbsim inject` end to end: the campaign on the built-in board lists every
// failable call of the baseline, its rows say what each failure did, each saved
// case reproduces its row with `sbsim run`, and both images agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SbsimRun.h"

namespace {

using Json = nlohmann::json;
using sbtest::Result;
using sbtest::Sbsim;

std::vector<Json> Lines(const std::string &text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// The case failing the nth call of that name with that status.
const Json *Case(const std::vector<Json> &cases, const std::string &call, uint64_t nth, const std::string &status) {
  for (const Json &line : cases) {
    const Json &injected = line["injected"];
    if (injected["call"] == call && injected["nth"] == nth && injected["status"] == status) return &line;
  }
  return nullptr;
}

size_t CallsOf(const Json &report, const std::string &service) {
  size_t count = 0;
  for (const Json &call : report["bootServiceCalls"]) count += call["service"] == service;
  for (const Json &call : report["siblingCalls"]) count += call["operation"] == service;
  return count;
}

class InjectCampaign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    saved_ = new sbtest::TempDir;
    campaign_ = new Result(Sbsim({"inject", "--json", "--jobs", "2", "--save", saved_->File("cases")}));
    baseline_ = new Json(Json::parse(Sbsim({"--json"}).out));
  }
  static void TearDownTestSuite() {
    delete campaign_;
    delete baseline_;
    delete saved_;
  }
  static sbtest::TempDir *saved_;
  static Result *campaign_;
  static Json *baseline_;
};
sbtest::TempDir *InjectCampaign::saved_ = nullptr;
Result *InjectCampaign::campaign_ = nullptr;
Json *InjectCampaign::baseline_ = nullptr;

TEST_F(InjectCampaign, FailsEveryFailableCallOfTheBaselineOnce) {
  ASSERT_EQ(0, campaign_->status) << campaign_->err;
  std::vector<Json> cases = Lines(campaign_->out);
  EXPECT_NE(std::string::npos, campaign_->err.find("inject: " + std::to_string(cases.size()) + " cases run"))
      << campaign_->err;
  // Each allocation, lookup and install of the baseline, each port count and SMM message.
  for (const char *service : {"AllocatePool", "LocateProtocol", "InstallMultipleProtocolInterfaces", "CreateEvent",
                              "RegisterProtocolNotify", "LocateDevicePath", "HandleProtocol", "GetPortCount",
                              "GetAttribute", "Communicate"}) {
    size_t calls = CallsOf(*baseline_, service);
    ASSERT_LT(0u, calls) << service;
    for (uint64_t nth = 1; nth <= calls; ++nth) {
      size_t found = 0;
      for (const Json &line : cases) found += line["injected"]["call"] == service && line["injected"]["nth"] == nth;
      EXPECT_LE(1u, found) << service << " #" << nth;
    }
  }
  // Calls that cannot fail a caller that did nothing wrong are not cases.
  for (const Json &line : cases) {
    for (const char *never : {"FreePool", "CloseEvent", "SignalEvent", "GetPlatformInfo", "DisablePorts", "GetLocation"}) {
      EXPECT_NE(never, line["injected"]["call"]);
    }
  }
}

TEST_F(InjectCampaign, EachRowSaysWhatTheFailureDid) {
  std::vector<Json> cases = Lines(campaign_->out);
  // The service protocol not installed: the entry fails and no step finds it.
  const Json *install = Case(cases, "InstallMultipleProtocolInterfaces", 2, "OutOfResources");
  ASSERT_NE(nullptr, install);
  EXPECT_EQ("OutOfResources", install->at("outcome")["entryStatus"]);
  const Json &changed = install->at("outcome")["changedSteps"];
  for (const char *step : {"2 call RefreshUsbInfo", "4 call ApplyUsbDisablePolicy", "7 call SetGpio pin 0x6 = 0"}) {
    EXPECT_NE(changed.end(), std::find(changed.begin(), changed.end(), step)) << step << " in " << changed;
  }
  // A failing port count is asserted, and the empty copy it leaves is still the driver's.
  const Json *portCount = Case(cases, "GetPortCount", 1, "DeviceError");
  ASSERT_NE(nullptr, portCount);
  EXPECT_EQ(1, portCount->at("outcome")["assertions"]);
  EXPECT_EQ(0, portCount->at("outcome")["unkeptAllocations"]);
  EXPECT_TRUE(portCount->at("outcome")["faults"].empty());
  // The duplicate check finds nothing anyway: failing it changes nothing.
  const Json *duplicate = Case(cases, "LocateProtocol", 1, "NotFound");
  ASSERT_NE(nullptr, duplicate);
  EXPECT_FALSE(duplicate->at("outcome")["differsFromBaseline"]);
  // A failing SMM message is printed with its status.
  const Json *communicate = Case(cases, "Communicate", 1, "AccessDenied");
  ASSERT_NE(nullptr, communicate);
  EXPECT_TRUE(communicate->at("outcome")["differsFromBaseline"]);
  EXPECT_NE(std::string::npos,
            communicate->at("report")["uarts"]["0x3f8"]["text"].get<std::string>().find("Communicate Returned Access Denied"));
}

TEST_F(InjectCampaign, EachSavedCaseReproducesItsRowWithRun) {
  std::vector<Json> cases = Lines(campaign_->out);
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(saved_->File("cases"))) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(cases.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    Result run = Sbsim({files[i].string(), "--json"});
    ASSERT_NE(2, run.status) << run.err;
    EXPECT_EQ(cases[i]["report"], Json::parse(run.out)) << files[i];
  }
}

// The firmware image fails the same calls with the same outcomes.
TEST(Inject, BothImagesGiveTheSameRows) {
  std::string firmware = std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.efi";
  std::vector<Json> host = Lines(Sbsim({"inject", "--json", "--jobs", "2"}).out);
  std::vector<Json> pe = Lines(Sbsim({"inject", "--json", "--jobs", "2", "--image", firmware}, false).out);
  ASSERT_EQ(host.size(), pe.size());
  for (size_t i = 0; i < host.size(); ++i) {
    EXPECT_EQ(host[i]["injected"], pe[i]["injected"]) << i;
    EXPECT_EQ(host[i]["outcome"], pe[i]["outcome"]) << host[i]["injected"];
  }
}

// A case that records a fault makes the exit status 1; the rows still come.
TEST(Inject, AFaultInACaseFailsTheCampaign) {
  Result result = Sbsim({"inject", "--image", std::string(SB_IMAGE_DIR) + "/MisbehavingDoubleFree.so"}, false);
  EXPECT_EQ(1, result.status) << result.err;
  EXPECT_NE(std::string::npos, result.out.find("inject: ")) << result.out;
  EXPECT_EQ(std::string::npos, result.out.find("faults in 0,")) << result.out;
}

}  // namespace
