// The command line's conventions: help and version, --opt=value, --, "-" for
// standard output, and script arguments as wide as the services take.
#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include "SbsimRun.h"

namespace {

using Json = nlohmann::json;
using sbtest::Sbsim;
using sbtest::Slurp;
using sbtest::TempDir;

// Runs the sbsim command with different argument lists and checks the exit status, standard output
// and standard error that come back. Tests that need files create them in a temporary directory,
// and JSON reports are parsed so that single fields can be compared. Two of the tests depend on
// order: one changes the working directory around its runs, the other reuses one board file whose
// content each run replaces.
TEST(CommandLine, HelpNamesEveryOptionAndTheExitStatusesAndVersionTheProgram) {
  sbtest::Result help = Sbsim({"--help"});
  EXPECT_EQ(0, help.status);
  for (const char *text : {"--image PATH", "--json", "--trace", "--vcd FILE", "--profile FILE", "--strict",
                           "--expect-report FILE", "--update", "--junit FILE", "--opt=VALUE", "-- ends the options",
                           "FILE - is standard output", "exit status:", "  0  ", "  1  ", "  2  "}) {
    EXPECT_NE(std::string::npos, help.out.find(text)) << text;
  }
  EXPECT_EQ(help.out, Sbsim({"help"}).out);
  EXPECT_EQ(help.out, Sbsim({"-h"}).out);
  sbtest::Result version = Sbsim({"--version"});
  EXPECT_EQ(0, version.status);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(0u, version.out.rfind("sbsim ", 0)) << version.out;
}

TEST(CommandLine, ValuesMayFollowAnEqualsSignAndDashIsStandardOutput) {
  TempDir dir;
  std::string vcd = dir.File("run.vcd");
  sbtest::Result joined = Sbsim({"--vcd=" + vcd, "--json"});
  ASSERT_EQ(0, joined.status) << joined.err;
  EXPECT_NE(std::string::npos, Slurp(vcd).find("$timescale"));
  // The report, then the profile, both on standard output.
  sbtest::Result toStdout = Sbsim({"--json", "--profile", "-"});
  ASSERT_EQ(0, toStdout.status) << toStdout.err;
  // Inside one JSON document a comma separates neighbouring objects, so a closing brace, a newline
  // and an opening brace in a row occur only where the report ends and the profile begins. With
  // the match at index 10, the report is the first 11 characters and the profile starts at 12.
  size_t split = toStdout.out.find("}\n{");
  ASSERT_NE(std::string::npos, split);
  EXPECT_EQ("host", Json::parse(toStdout.out.substr(0, split + 1))["image"]);
  EXPECT_TRUE(Json::parse(toStdout.out.substr(split + 2))["traceEvents"].is_array());
  EXPECT_FALSE(std::filesystem::exists("-"));
}

TEST(CommandLine, DoubleDashEndsTheOptionsSoABoardMayStartWithADash) {
  TempDir dir;
  std::string board = dir.File("-board.json", R"({ "script": [ { "call": "GetRevision" } ] })");
  std::string relative = std::filesystem::path(board).filename().string();
  std::filesystem::path cwd = std::filesystem::current_path();
  // Only a relative name begins with the dash, since the full path begins with its directory. The
  // working directory belongs to the whole process, so it is put back before the expectations.
  std::filesystem::current_path(std::filesystem::path(board).parent_path());
  sbtest::Result ended = Sbsim({"--json", "--image", sbtest::HostImage(), "--", relative}, false);
  sbtest::Result unknown = Sbsim({relative}, false);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(0, ended.status) << ended.err;
  EXPECT_EQ(1u, Json::parse(ended.out)["steps"].size());
  EXPECT_EQ(2, unknown.status);
  EXPECT_NE(std::string::npos, unknown.err.find("unknown option -board.json")) << unknown.err;
}

// SetGpio's value is a BOOLEAN, a byte: 2 reaches the driver as 2, which sets
// the pin as any value other than 1 does; the pin is any UINT32.
TEST(CommandLine, SetGpioPassesAnyByteAndAnyPinIdentifier) {
  TempDir dir;
  auto run = [&](const std::string &value) {
    std::string board = dir.File("b.json", R"({ "dies": [ { "socket": 0, "die": 0, "rootBus": 0 } ],
        "gpio": [ { "socket": 0, "die": 0, "pin": 6, "control": "0x00C00000" } ],
        "script": [ { "call": "SetGpio", "pin": 6, "value": )" + value + R"( },
                    { "call": "SetGpio", "pin": "0xFFFFFFFF", "value": 1 } ] })");
    sbtest::Result result = Sbsim({board, "--json"});
    EXPECT_EQ(0, result.status) << result.err;
    return Json::parse(result.out);
  };
  Json two = run("2");
  // This has to come before the next run call, which writes b.json again: here the file still
  // holds the value 2.
  EXPECT_NE(std::string::npos, Sbsim({dir.File("b.json")}).out.find("call SetGpio pin 0x6 = 2"));
  Json zero = run("0"), one = run("1"), top = run("255");
  EXPECT_EQ(zero["gpio"], two["gpio"]);
  EXPECT_EQ(zero["gpio"], top["gpio"]);
  // Without this difference the two equalities above would also hold if the value never reached
  // the pin.
  EXPECT_NE(one["gpio"], two["gpio"]);
  EXPECT_EQ(two["steps"][1]["status"], zero["steps"][1]["status"]);
}

}  // namespace
