// When a run passes: by default every recorded fault fails it; --strict also
// fails a failed assertion, a failing entry status and pool memory nothing the
// driver keeps points to.
#include <gtest/gtest.h>

#include <functional>

#include "BoardFiles/BoardFile.h"
#include "Command/Run.h"
#include "SbsimRun.h"
#include "Report/Verdict.h"

namespace {

using sbtest::Sbsim;
using sbtest::TempDir;

// The built-in board with another script and extra top-level keys.
std::string BuiltinWith(const std::string &script, const std::string &extra = "") {
  nlohmann::ordered_json board = nlohmann::ordered_json::parse(sbsim::BuiltinBoardText());
  board["script"] = nlohmann::ordered_json::parse(script);
  if (!extra.empty()) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::parse(extra);
    for (const auto &[key, value] : keys.items()) board[key] = value;
  }
  return board.dump();
}

constexpr const char *kServiceGuid = "E340302E-BE77-4018-9F83-F786DE98299B";

struct VerdictCase {
  const char *name;
  std::string board;
  std::function<void(sbsim::Run &)> after;  // done to the machine once the script has run
  const char *failure;                     // a part of the one failure line; empty: the run passes
  bool strictOnly;                         // the default rules let it pass
};

std::vector<VerdictCase> Cases() {
  return {
      {"Clean", BuiltinWith(R"([{ "call": "RefreshUsbInfo" }, { "call": "GetUsbInfo" }])"), nullptr, "", false},
      {"FailedAssertion", BuiltinWith("[]", R"({ "faults": { "failCreateEvent": "OutOfResources" } })"), nullptr,
       "failed assertion", true},
      {"FailingEntry",
       BuiltinWith("[]", std::string(R"({ "faults": { "failInstall": { ")") + kServiceGuid +
                             R"(": "OutOfResources" } } })"),
       nullptr, "the entry returned OutOfResources", true},
      // A port count that cannot be read leaves a copy of no entries: a block of
      // no bytes, which the driver still points to.
      {"EmptyBlockKept",
       BuiltinWith(R"([{ "call": "RefreshUsbInfo" }])",
                   R"({ "faults": [ { "call": "GetPortCount", "status": "DeviceError" } ] })"),
       nullptr, "failed assertion", true},
      // A second refresh makes new device paths; nothing points to the first ones any more.
      {"PoolNothingKeeps", BuiltinWith(R"([{ "call": "RefreshUsbInfo" }, { "call": "RefreshUsbInfo" }])"), nullptr,
       "7 pool allocations", true},
      {"BadFree", BuiltinWith("[]"),
       [](sbsim::Run &run) {
         static int notPool;
         run.machine().pool().Free(&notPool);
       },
       "1 fault recorded", false},
      {"UnsupportedService", BuiltinWith("[]"),
       [](sbsim::Run &run) {
         EFI_HANDLE image = nullptr;
         run.machine().systemTable()->BootServices->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &image);
       },
       "1 fault recorded", false},
  };
}

TEST(Verdict, EachConditionFailsTheRunUnderItsRule) {
  for (const VerdictCase &c : Cases()) {
    SCOPED_TRACE(c.name);
    auto parsed = sbsim::ParseBoardFile(c.board);
    ASSERT_TRUE(std::holds_alternative<sbsim::BoardFile>(parsed));
    const sbsim::BoardFile &file = std::get<sbsim::BoardFile>(parsed);
    sbsim::Run run(file, {sbtest::HostImage(), {}});
    ASSERT_TRUE(run.Execute());
    if (c.after) c.after(run);
    std::vector<std::string> lenient = sbsim::RunFailures(run, false);
    std::vector<std::string> strict = sbsim::RunFailures(run, true);
    if (std::string(c.failure).empty()) {
      EXPECT_TRUE(strict.empty()) << strict.front();
      continue;
    }
    ASSERT_EQ(1u, strict.size());
    EXPECT_NE(std::string::npos, strict[0].find(c.failure)) << strict[0];
    EXPECT_EQ(c.strictOnly, lenient.empty());
  }
}

// The program's exit status follows the verdict, and the failure is said on stderr.
TEST(Verdict, StrictTurnsTheExitStatusToOneAndSaysWhy) {
  TempDir dir;
  std::string board = dir.File("assert.json", BuiltinWith("[]", R"({ "faults": { "failCreateEvent": "OutOfResources" } })"));
  EXPECT_EQ(0, Sbsim({board}).status);
  sbtest::Result strict = Sbsim({board, "--strict"});
  EXPECT_EQ(1, strict.status);
  EXPECT_NE(std::string::npos, strict.err.find("sbsim: " + board + ": 1 failed assertion, the first: ASSERT ")) << strict.err;
  EXPECT_EQ(0, Sbsim({"--strict"}).status) << "the built-in board passes the strict rules";
}

// --strict names the blocks its verdict counts: in the text and in the JSON.
TEST(Verdict, StrictMarksTheBlocksNothingKeeps) {
  TempDir dir;
  std::string board =
      dir.File("twice.json", BuiltinWith(R"([{ "call": "RefreshUsbInfo" }, { "call": "RefreshUsbInfo" }])"));
  sbtest::Result json = Sbsim({board, "--strict", "--json"});
  ASSERT_EQ(1, json.status);
  EXPECT_NE(std::string::npos, json.err.find("7 pool allocations")) << json.err;
  nlohmann::ordered_json report = nlohmann::ordered_json::parse(json.out);
  size_t marked = 0;
  for (const auto &block : report["pool"]["live"]) {
    ASSERT_TRUE(block.contains("unreferenced")) << block.dump();
    marked += block["unreferenced"].get<bool>();
  }
  EXPECT_EQ(7u, marked);
  size_t first = json.err.find("the first allocation ");
  ASSERT_NE(std::string::npos, first);
  uint64_t firstSequence = std::stoull(json.err.substr(first + 21));
  for (const auto &block : report["pool"]["live"]) {
    if (block["sequence"] == firstSequence) {
      EXPECT_TRUE(block["unreferenced"].get<bool>()) << block.dump();
    }
  }

  sbtest::Result text = Sbsim({board, "--strict"});
  size_t lines = 0;
  for (size_t at = 0; (at = text.out.find("  unreferenced\n", at)) != std::string::npos; at++) lines++;
  EXPECT_EQ(7u, lines) << text.out;
  sbtest::Result lenient = Sbsim({board, "--json"});
  EXPECT_EQ(std::string::npos, lenient.out.find("unreferenced")) << "marks come with --strict";
}

}  // namespace
