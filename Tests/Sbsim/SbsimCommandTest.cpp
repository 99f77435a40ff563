// The sbsim command end to end: the built-in board's run, the JSON report, bad
// command lines and board files, and the trace, waveform and profile files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "BoardFiles/BoardFile.h"
#include "Command/Cli.h"
#include "Report/Report.h"
#include "Command/Run.h"
#include "SbsimRun.h"
#include "VcdReader.h"
#include <Uefi.h>

namespace {

using Json = nlohmann::json;

using sbtest::Result;
using sbtest::Sbsim;
using sbtest::Slurp;
using sbtest::TempDir;

// Boards written out here, for the tests below and the comparison of the images.
const char *const kTimingBoard = R"j({ "name": "timing", "script": [
    { "advanceUs": 250 }, { "call": "GetRevision" }, { "uninstall": "mc5744" },
    { "setAttribute": "InternalUsb", "value": "Off" } ] })j";
// A board whose script does nothing but read the revision.
const char *const kRevisionBoard = R"j({ "script": [ { "call": "GetRevision" } ] })j";
// The pulse of the disable policy is 200 ms of busy waiting, so a 50 ms watchdog stops it.
const char *const kWatchdogBoard = R"j({ "watchdogMs": 50, "platformInfo": { "systemId": 2039 },
    "attributes": {}, "usbPortControl": {}, "mc5744": {},
    "script": [ { "call": "ApplyUsbDisablePolicy" }, { "call": "GetRevision" } ] })j";

TEST(SbsimCommand, TheBuiltInBoardRunsItsScriptAndReportsEachStep) {
  Result result = Sbsim({});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("", result.err);
  const std::string &text = result.out;
  EXPECT_NE(std::string::npos, text.find("board    built-in two-socket board"));
  EXPECT_NE(std::string::npos, text.find("image    host"));
  EXPECT_NE(std::string::npos, text.find("entry    Success"));
  // Every service once, RefreshUsbInfo before GetUsbInfo, then the trigger.
  size_t at = 0;
  for (const char *step : {"call GetRevision", "call RefreshUsbInfo", "call GetUsbInfo", "call ApplyUsbDisablePolicy",
                           "call GetUsbHcLocations", "call GetGpio", "call SetGpio", "install csmUsbTrigger"}) {
    size_t found = text.find(step, at);
    EXPECT_NE(std::string::npos, found) << step;
    at = found == std::string::npos ? at : found;
  }
  EXPECT_NE(std::string::npos, text.find("revision 0x01000000"));
  for (const char *section : {"step 3: SbUsbInfo", "step 5: UsbHcLocation", "SMM messages",
                              "calls into sibling protocols", "UART 0x3F8", "UART 0x2F8", "protocols", "pool", "faults",
                              "virtual time"}) {
    EXPECT_NE(std::string::npos, text.find(section)) << section;
  }
  EXPECT_NE(std::string::npos, text.find("SbServiceProtocol"));
}

TEST(SbsimCommand, TheJsonReportHasEveryFieldOfTheInterface) {
  Result result = Sbsim({"--json"});
  ASSERT_EQ(0, result.status) << result.err;
  nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(result.out);
  std::vector<std::string> keys;
  for (const auto &[key, value] : ordered.items()) keys.push_back(key);
  Json report = Json::parse(result.out);
  EXPECT_EQ((std::vector<std::string>{"schemaVersion", "board", "image", "imagePath", "entry", "debugLevel", "steps",
                                      "sbUsbInfo", "usbHcLocation", "smmMessages", "siblingCalls", "bootServiceCalls",
                                      "events", "boardRegisters", "boardRegisterWrites", "register40Pulses", "uarts",
                                      "superIo", "gpio", "postCodes", "breakpoints", "assertions", "protocols",
                                      "protocolChanges", "pool", "faults", "injectedFaults", "virtualUs"}),
            keys);
  EXPECT_EQ("built-in two-socket board", report["board"]);
  EXPECT_EQ("host", report["image"]);
  EXPECT_EQ("Success", report["entry"]["status"]);
  EXPECT_TRUE(report["entry"]["virtualUs"].is_number());

  const Json &steps = report["steps"];
  ASSERT_EQ(8u, steps.size());
  EXPECT_EQ(Json({{"call", "GetRevision"}}), steps[0]["step"]);
  EXPECT_EQ(0x1000000, steps[0]["result"]);
  EXPECT_TRUE(steps[0]["status"].is_null());
  EXPECT_EQ("Success", steps[1]["status"]);
  const Json &record = steps[2]["result"];
  for (const char *field : {"portCount", "portDevicePath", "portPfa", "vatroPortPfa", "tolmPortPfa", "hcDevicePath",
                            "fixedDevicePath", "reservedBytesZero"}) {
    EXPECT_TRUE(record.contains(field)) << field;
  }
  EXPECT_EQ(10u, record["portDevicePath"].size());
  EXPECT_EQ(11u, record["portPfa"].size());
  EXPECT_EQ(2u, record["hcDevicePath"].size());
  EXPECT_EQ(true, record["reservedBytesZero"]);
  ASSERT_EQ(2u, steps[4]["result"].size());
  for (const char *field : {"segment", "bus", "device", "function", "present"}) {
    EXPECT_TRUE(steps[4]["result"][0].contains(field)) << field;
  }
  EXPECT_EQ(Json({{"install", "csmUsbTrigger"}}), steps[7]["step"]);
  EXPECT_EQ("Success", steps[7]["status"]);

  EXPECT_EQ(report["sbUsbInfo"], record) << "nothing refreshed the record after step 3";
  for (const char *base : {"0x3f8", "0x2f8"}) {
    for (const char *field : {"text", "lcr", "divisor", "fcr", "mcr"}) {
      EXPECT_TRUE(report["uarts"][base].contains(field)) << base << " " << field;
    }
  }
  for (const char *field : {"writes", "uart3Active", "uart2Active"}) EXPECT_TRUE(report["superIo"].contains(field));
  for (const char *field : {"outstanding", "outstandingBytes", "badFrees"}) EXPECT_TRUE(report["pool"].contains(field));
  // The service protocol is among the protocols, by GUID and handle number.
  bool service = false;
  for (const Json &protocol : report["protocols"]) {
    service = service || (protocol["guid"] == "E340302E-BE77-4018-9F83-F786DE98299B" && protocol["handle"].is_number());
  }
  EXPECT_TRUE(service);
  EXPECT_TRUE(report["faults"].empty());
  // The pulse on register 0x40 bit 4, as the register file recorded it.
  const Json &writes = report["boardRegisterWrites"];
  ASSERT_EQ(2u, writes.size());
  EXPECT_EQ(0x40, writes[0]["register"]);
  EXPECT_EQ(0xEF, writes[0]["value"]);
  EXPECT_EQ(0xFF, writes[1]["value"]);
  EXPECT_NEAR(100000.0, writes[1]["atUs"].get<double>() - writes[0]["atUs"].get<double>(), 100);
  EXPECT_EQ(0xFF, report["boardRegisters"]["0x40"]);
  ASSERT_EQ(3u, report["gpio"].size());
  EXPECT_EQ(1, report["steps"][5]["result"]) << "GetGpio of a pin whose input is high";
  EXPECT_GE(report["virtualUs"].get<double>(), report["entry"]["virtualUs"].get<double>());
}

TEST(SbsimCommand, AScriptStepIsReportedAsGivenWithItsVirtualTime) {
  TempDir dir;
  std::string board = dir.File("board.json", kTimingBoard);
  Result result = Sbsim({board, "--json"});
  ASSERT_EQ(0, result.status) << result.err;
  Json report = Json::parse(result.out);
  EXPECT_EQ("timing", report["board"]);
  ASSERT_EQ(4u, report["steps"].size());
  EXPECT_EQ(250, report["steps"][0]["virtualUs"]);
  EXPECT_EQ(Json({{"advanceUs", 250}}), report["steps"][0]["step"]);
  // The file installs no Mc5744, so there is nothing to remove.
  EXPECT_EQ("not installed", report["steps"][2]["result"]);
  EXPECT_TRUE(report["steps"][2]["status"].is_null());
  EXPECT_GE(report["virtualUs"].get<double>(), 250);
}

// A line longer than a formatting buffer is shown whole, its line end kept.
TEST(SbsimCommand, ALongLineOfTheTextReportIsShownWhole) {
  TempDir dir;
  const std::string name(700, 'n');
  std::string board = dir.File("long.json", R"({ "name": ")" + name + R"(", "script": [] })");
  Result result = Sbsim({board});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_NE(std::string::npos, result.out.find("board    " + name + "\nimage    ")) << result.out.substr(0, 900);
}

TEST(SbsimCommand, ABadBoardFileGetsOneLineAndNothingRuns) {
  TempDir dir;
  std::string board = dir.File("bad.json", R"j({ "dies": [ { "socket": 0, "die": 9, "rootBus": 0 } ] })j");
  std::string vcd = dir.File("out.vcd");
  Result result = Sbsim({board, "--vcd", vcd});
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("", result.out);
  EXPECT_EQ("sbsim: " + board + ": $.dies[0].die: 9 is too large: a die is 0 to 3\n", result.err);
  EXPECT_FALSE(std::filesystem::exists(vcd));

  Result check = Sbsim({"check", board});
  EXPECT_EQ(2, check.status);
  EXPECT_EQ(result.err, check.err);
}

// A board to run on both images: a board file of the repository (the tests'
// boards, the fuzzing seeds, the built-in board's file), one written out above,
// or the built-in board (neither).
struct ComparedBoard {
  std::string name;
  std::string path;
  const char *text = nullptr;
};

std::vector<ComparedBoard> BoardsOfTheRepository() {
  std::vector<ComparedBoard> boards = {{"BuiltIn", "", nullptr},
                                       {"Timing", "", kTimingBoard},
                                       {"Revision", "", kRevisionBoard},
                                       {"Watchdog", "", kWatchdogBoard}};
  const std::string source = SB_SOURCE_DIR;
  boards.push_back({"BuiltInFile", source + "/Tools/sbsim/BoardFiles/builtin-board.json"});
  for (const auto &[prefix, directory] : {std::pair{"Corpus_", "/Fuzz/corpus/BoardFile"}, std::pair{"Tests_", "/Tests/Sbsim/boards"},
                                          std::pair{"Examples_", "/docs/examples"}}) {
    for (const auto &entry : std::filesystem::directory_iterator(source + directory)) {
      std::string name = prefix + entry.path().stem().string();
      std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      boards.push_back({name, entry.path().string()});
    }
  }
  std::sort(boards.begin(), boards.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
  return boards;
}

void PrintTo(const ComparedBoard &board, std::ostream *out) { *out << board.name; }

class FirmwareImageReport : public testing::TestWithParam<ComparedBoard> {};

// The images' code lies at different offsets, so a call site in the image is
// compared only as one: "image+0x1A2B" reads "image+0x…".
void WithoutCodeOffsets(nlohmann::json &value) {
  if (value.is_string()) {
    const std::string &text = value.get_ref<const std::string &>();
    if (text.rfind("image+0x", 0) == 0) value = "image+0x…";
    return;
  }
  if (value.is_structured()) {
    for (nlohmann::json &member : value) WithoutCodeOffsets(member);
  }
}

// The firmware image as shipped gives the same report as the host image, with
// every port access, field for field but the one that names the image and the
// offsets of code in it; a board that is refused is refused alike.
TEST_P(FirmwareImageReport, Matches) {
  std::string firmware = std::filesystem::path(sbtest::HostImage()).replace_extension(".efi").string();
  if (!std::filesystem::exists(firmware)) {
    GTEST_SKIP() << "this build makes no firmware image";
  }
  TempDir dir;
  const ComparedBoard &board = GetParam();
  std::vector<std::string> args;
  if (board.text != nullptr) {
    args.push_back(dir.File("board.json", board.text));
  } else if (!board.path.empty()) {
    args.push_back(board.path);
  }
  args.insert(args.end(), {"--json", "--trace"});
  Result host = Sbsim(args);
  args.insert(args.end(), {"--image", firmware});
  Result shipped = Sbsim(args, false);
  ASSERT_EQ(host.status, shipped.status) << shipped.err;
  EXPECT_EQ(host.err, shipped.err);
  if (host.out.empty()) {
    EXPECT_EQ("", shipped.out);
    return;
  }
  nlohmann::json a = nlohmann::json::parse(host.out);
  nlohmann::json b = nlohmann::json::parse(shipped.out);
  EXPECT_EQ("host", a["image"]);
  EXPECT_EQ("firmware", b["image"]);
  for (nlohmann::json *report : {&a, &b}) {
    for (const char *key : {"image", "imagePath"}) report->erase(key);
    WithoutCodeOffsets(*report);
    // Each compiler inlines its own way, so the names of call sites differ.
    for (nlohmann::json &block : (*report)["pool"]["live"]) block.erase("frames");
    for (nlohmann::json &call : (*report)["bootServiceCalls"]) call.erase("at");
  }
  EXPECT_EQ(a, b);
}
INSTANTIATE_TEST_SUITE_P(EveryBoard, FirmwareImageReport, testing::ValuesIn(BoardsOfTheRepository()),
                         [](const testing::TestParamInfo<ComparedBoard> &info) { return info.param.name; });

// A fault names the image's function, offset and source line it happened at.
TEST(SbsimCommand, AFaultNamesItsFunctionOffsetAndLine) {
  std::string image = std::string(SB_IMAGE_DIR) + "/MisbehavingNullWrite.so";
  std::ifstream source(std::string(SB_SOURCE_DIR) + "/Tests/Support/MisbehavingDriver.cpp");
  int line = 0, nullWrite = 0;
  for (std::string text; std::getline(source, text) && nullWrite == 0;) {
    line++;
    if (text.find("case NullWrite:") != std::string::npos) nullWrite = line;
  }
  ASSERT_NE(0, nullWrite);
  Result json = Sbsim({"--json", "--image", image}, false);
  nlohmann::json faults = nlohmann::json::parse(json.out)["faults"];
  ASSERT_EQ(1u, faults.size()) << json.out;
  const nlohmann::json &at = faults[0]["at"];
  EXPECT_EQ("_ModuleEntryPoint", at["function"]);
  EXPECT_GT(at["offset"].get<int>(), 0);
  EXPECT_NE(std::string::npos, at["file"].get<std::string>().find("MisbehavingDriver.cpp"));
  EXPECT_EQ(nullWrite, at["line"].get<int>());
  Result text = Sbsim({"--image", image}, false);
  EXPECT_NE(std::string::npos, text.out.find("(at _ModuleEntryPoint+0x")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("(MisbehavingDriver.cpp:" + std::to_string(nullWrite) + "))"))
      << text.out;
}

// A block the kit's allocation helper allocated names the driver's functions
// that asked for it, on both images: the helper is the caller, the frames
// below it are the driver's, each with its file and line. A boot-service call
// names its call site the same way.
TEST(SbsimCommand, PoolBlocksAndCallsNameTheDriverCodeThatMadeThem) {
  std::vector<std::string> images{sbtest::HostImage()};
  std::string firmware = std::filesystem::path(sbtest::HostImage()).replace_extension(".efi").string();
  if (std::filesystem::exists(firmware)) images.push_back(firmware);
  for (const std::string &image : images) {
    SCOPED_TRACE(image);
    Result json = Sbsim({"--json", "--image", image}, false);
    ASSERT_EQ(0, json.status) << json.err;
    nlohmann::json report = nlohmann::json::parse(json.out);
    const nlohmann::json *found = nullptr;
    for (const nlohmann::json &block : report["pool"]["live"]) {
      if (block.contains("frames") && block["frames"].size() >= 3 &&
          block["frames"][0].value("function", "") == "AllocatePool") {
        found = &block;
        break;
      }
    }
    ASSERT_NE(nullptr, found) << report["pool"].dump(1);
    const nlohmann::json &frames = (*found)["frames"];
    EXPECT_EQ((*found)["caller"], frames[0]["address"]);
    EXPECT_NE(std::string::npos, frames[0]["file"].get<std::string>().find("Platform/Kit/MemoryAllocation.cpp"));
    bool driver = false;
    for (const nlohmann::json &frame : frames) {
      if (frame.value("function", "") == "RefreshSbUsbInfo") {
        driver = true;
        EXPECT_NE(std::string::npos, frame["file"].get<std::string>().find("SbServiceProtocolDxe/UsbInfo.cpp"));
        EXPECT_GT(frame["line"].get<int>(), 0);
      }
    }
    EXPECT_TRUE(driver) << frames.dump(1);
    bool install = false;
    for (const nlohmann::json &call : report["bootServiceCalls"]) {
      if (call["service"] == "InstallMultipleProtocolInterfaces" && call["at"]["function"] == "SbServiceEntryPoint") {
        install = true;
        EXPECT_EQ(call["caller"], call["at"]["address"]);
        EXPECT_NE(std::string::npos, call["at"]["file"].get<std::string>().find("SbServiceProtocolDxe.cpp"));
      }
    }
    EXPECT_TRUE(install) << report["bootServiceCalls"].dump(1);
    Result text = Sbsim({"--image", image}, false);
    EXPECT_NE(std::string::npos, text.out.find(", from AllocatePool+0x")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("< RefreshSbUsbInfo+0x")) << text.out;
  }
}

// What a run leaves behind: its JSON report and its port record, entry by
// entry; and how many polls the machine skipped.
struct RunOutcome {
  nlohmann::ordered_json report;
  std::vector<std::tuple<sbsim::TimeNs, uint16_t, uint8_t, sbsim::Direction, uint32_t, std::string, uint32_t,
                         sbsim::TimeNs>>
      ports;
  uint64_t skippedPolls = 0;
};

RunOutcome RunBoard(const sbsim::BoardFile &file, const std::string &image, bool exact) {
  sbsim::RunOptions options;
  options.imagePath = image;
  options.exact = exact;
  sbsim::Run run(file, options);
  // The exact run has every read of a counting device go through the machine too.
  run.machine().PrimitiveServesCounterReads(!exact);
  EXPECT_TRUE(run.Execute()) << run.loadError();
  RunOutcome outcome{sbsim::ReportJson(sbsim::BuildReport(run)), {}, run.machine().SkippedPolls()};
  for (const sbsim::PortAccess &a : run.machine().recorder().ports) {
    outcome.ports.emplace_back(a.time, a.port, a.width, a.direction, a.value, a.device, a.count, a.strideNs);
  }
  return outcome;
}

// The host image at path and, where the build makes it, its firmware image.
std::vector<std::string> BothImages(const std::string &host) {
  std::vector<std::string> images{host};
  std::string firmware = std::filesystem::path(host).replace_extension(".efi").string();
  if (std::filesystem::exists(firmware)) {
    images.push_back(firmware);
  }
  return images;
}

// Runs the board on each image with and without the idle-poll skip (and the
// primitive's own answers to counter reads) and expects the same report and
// record; returns the polls skipped on each.
std::vector<uint64_t> ExpectTheSameRunEitherWay(const sbsim::BoardFile &file, const std::vector<std::string> &images) {
  // A pointer argument is named by the pool block that held it at the call's
  // virtual time; a block allocated at that same time at a just-freed address
  // can take the name, and whether the host allocator reuses the address varies
  // from run to run in one process. So block numbers are left out of the names.
  auto withoutBlockNumbers = [](nlohmann::ordered_json report) {
    for (auto &call : report["bootServiceCalls"]) {
      for (auto &argument : call["args"]) {
        if (argument.contains("text") && argument["text"].is_string() &&
            argument["text"].get<std::string>().rfind("pool #", 0) == 0) {
          argument["text"] = "pool";
        }
      }
    }
    return report;
  };
  std::vector<uint64_t> skipped;
  for (const std::string &image : images) {
    RunOutcome skipping = RunBoard(file, image, false);
    RunOutcome exact = RunBoard(file, image, true);
    EXPECT_EQ(withoutBlockNumbers(exact.report), withoutBlockNumbers(skipping.report)) << image;
    EXPECT_TRUE(exact.ports == skipping.ports) << image << ": the port records differ";
    EXPECT_EQ(0u, exact.skippedPolls) << image;
    skipped.push_back(skipping.skippedPolls);
  }
  return skipped;
}

// Skipping a loop's identical polls must not show: every board of the tree, on
// each image the build makes, gives the same report (virtual time and each
// step's included) and the same port record when every poll is simulated.
class SkippedPolls : public testing::TestWithParam<ComparedBoard> {};

TEST_P(SkippedPolls, LeaveTheRunAsWhenEveryPollIsSimulated) {
  const ComparedBoard &board = GetParam();
  std::variant<sbsim::BoardFile, sbsim::BoardRefusal> parsed = sbsim::BuiltinBoard();
  if (board.text != nullptr) {
    parsed = sbsim::ParseBoardFile(board.text);
  } else if (!board.path.empty()) {
    parsed = sbsim::ParseBoardFile(Slurp(board.path));
  }
  ASSERT_TRUE(std::holds_alternative<sbsim::BoardFile>(parsed));
  std::vector<uint64_t> skipped = ExpectTheSameRunEitherWay(std::get<sbsim::BoardFile>(parsed), BothImages(sbtest::HostImage()));
  if (board.name == "BuiltIn") {
    // The driver's own transmitter waits are proven idle and skipped, on both images alike.
    for (uint64_t polls : skipped) {
      EXPECT_GT(polls, 0u);
      EXPECT_EQ(skipped.front(), polls);
    }
  }
}
// Only the boards that run: the corpus holds files the loader refuses, which its
// own tests cover.
std::vector<ComparedBoard> BoardsThatRun() {
  std::vector<ComparedBoard> boards;
  for (const ComparedBoard &board : BoardsOfTheRepository()) {
    if (board.path.empty() || std::holds_alternative<sbsim::BoardFile>(sbsim::ParseBoardFile(Slurp(board.path)))) {
      boards.push_back(board);
    }
  }
  return boards;
}
INSTANTIATE_TEST_SUITE_P(EveryBoard, SkippedPolls, testing::ValuesIn(BoardsThatRun()),
                         [](const testing::TestParamInfo<ComparedBoard> &info) { return info.param.name; });

// Drivers that poll in ways a skip taken on a guess gets wrong
// (Support/PollingDriver.cpp), each built at -O0 and -O2 for both images: the
// same run with and without the skip. Only the plain wait is a loop the skip
// may take; the others count their turns, do more than poll, or read twice
// without looping.
struct PollingCase {
  const char *image;
  bool skipped;
};

void PrintTo(const PollingCase &polling, std::ostream *out) { *out << polling.image; }

class SkippedPollsOfAPollingDriver : public testing::TestWithParam<PollingCase> {};

// The UART at 0x3F8 answers and sends at 115200 baud; nothing answers at 0x2F8.
// The watchdog ends a wait that never does after some 20 000 reads.
sbsim::BoardFile PollingBoard() {
  std::variant<sbsim::BoardFile, sbsim::BoardRefusal> parsed = sbsim::ParseBoardFile(R"({
    "watchdogMs": 20,
    "superIo": { "uart3Active": true, "uart2Active": false },
    "uarts": { "0x3f8": { "lcr": 3, "divisor": 1 } },
    "script": [] })");
  EXPECT_TRUE(std::holds_alternative<sbsim::BoardFile>(parsed));
  return std::get<sbsim::BoardFile>(parsed);
}

TEST_P(SkippedPollsOfAPollingDriver, LeaveTheRunAsWhenEveryPollIsSimulated) {
  for (const char *level : {"O0", "O2"}) {
    std::string image = std::string(SB_IMAGE_DIR) + "/Polling" + GetParam().image + level + ".so";
    for (uint64_t polls : ExpectTheSameRunEitherWay(PollingBoard(), BothImages(image))) {
      EXPECT_EQ(GetParam().skipped, polls > 0) << image << " skipped " << polls << " polls";
    }
  }
}
INSTANTIATE_TEST_SUITE_P(
    EveryWay, SkippedPollsOfAPollingDriver,
    testing::Values(PollingCase{"PlainWait", true}, PollingCase{"TwoPlainReads", false},
                    PollingCase{"UnclaimedLoop", false}, PollingCase{"BoundInRegister", false},
                    PollingCase{"BoundInMemory", false}, PollingCase{"LoopWritesPort", false},
                    PollingCase{"LoopCallsBootService", false}, PollingCase{"PmTimerPoll", false},
                    PollingCase{"CountInPool", false}, PollingCase{"CountInGlobal", false},
                    PollingCase{"PmTimerCallsBootService", false}, PollingCase{"PmTimerReadsOtherPort", false},
                    PollingCase{"PmTimerThenFault", false}, PollingCase{"PmTimerUntilWatchdog", false}),
    [](const testing::TestParamInfo<PollingCase> &info) { return std::string(info.param.image); });

// A host program may hand the image an out-parameter in its own frame, as a
// machine allows unless told otherwise: a wait counting its turns there is
// compared with the host's frames above the call, so it is not skipped and
// counts as many turns as when every poll is simulated.
TEST(SkippedPollsOfAPollingDriver, ACountInTheCallersFrameIsNotSkipped) {
  const sbsim::BoardFile board = PollingBoard();  // a run keeps a reference to it
  for (const char *level : {"O0", "O2"}) {
    std::vector<std::pair<UINT32, sbsim::TimeNs>> outcomes;
    for (bool exact : {false, true}) {
      sbsim::RunOptions options;
      options.imagePath = std::string(SB_IMAGE_DIR) + "/PollingPlainWait" + level + ".so";
      options.exact = exact;
      sbsim::Run run(board, options);
      ASSERT_TRUE(run.Execute()) << run.loadError();
      sbsim::Machine &machine = run.machine();
      machine.HostStackHanded(true);
      auto count = reinterpret_cast<UINT32(EFIAPI *)(volatile UINT32 *)>(machine.ImageSymbol("CountTurnsInto"));
      ASSERT_NE(nullptr, count);
      volatile UINT32 turns = 0;
      ASSERT_TRUE(machine.Call([&] { return count(&turns); }));
      outcomes.emplace_back(turns, machine.clock().Now());
    }
    EXPECT_GT(outcomes[1].first, 1u) << level;
    EXPECT_EQ(outcomes[1], outcomes[0]) << level << ": turns and virtual time with the skip against every poll";
  }
}

TEST(SbsimCommand, ExactGivesTheSameOutputByteForByte) {
  Result skipping = Sbsim({"--trace"});
  Result exact = Sbsim({"--trace", "--exact"});
  ASSERT_EQ(0, skipping.status) << skipping.err;
  EXPECT_EQ(exact.status, skipping.status);
  EXPECT_TRUE(exact.out == skipping.out);
}

TEST(SbsimCommand, BadCommandLinesAndImagesAreRefused) {
  TempDir dir;
  std::string notAnImage = dir.File("image.so", "plain text\n");
  std::string peImage = dir.File("image.efi", "MZ\x90\x00 not really");
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--vcd"}, "--vcd needs a value"},
      {{"check"}, "check takes one board file"},
      {{"check", "a.json", "b.json"}, "check takes one board file"},
      {{"a.json", "b.json", "--vcd", "out.vcd"}, "--vcd, --profile, --expect-report and --update take one board"},
      {{"a.json", "--jobs", "0"}, "--jobs needs a number of workers"},
      {{dir.File("")}, "holds no board files"},
      {{"board", "x.json"}, "board takes no arguments"},
      {{"/nonexistent/board.json"}, "/nonexistent/board.json: cannot read"},
      {{"--image", notAnImage}, "not an image"},
      {{"--image", peImage}, "truncated: the file is too short for a DOS header"},
      {{"--image", "/nonexistent.so"}, "cannot open the image"},
      {{"--vcd", "/nonexistent/dir/out.vcd"}, "cannot write"},
      {{"--json=yes"}, "--json takes no value"},
      {{"--vcd="}, "--vcd needs a value"},
      {{"--junit"}, "--junit needs a value"},
      {{"--update"}, "--update needs --expect-report FILE"},
      {{"--frobnicate=1"}, "unknown option --frobnicate"},
      {{"help", "--json"}, "help takes no arguments"},
      {{"check", "b.json", "--strict"}, "check takes one board file and nothing else"},
      {{"--expect-report", "/nonexistent.json"}, "/nonexistent.json: cannot read"},
      {{"inject", "a.json", "b.json"}, "inject takes one board file"},
      {{"inject", "--strict"}, "--strict are options of run, not inject"},
      {{"--save", "cases"}, "--save is an option of inject"},
      {{"inject", "/nonexistent/board.json"}, "/nonexistent/board.json: cannot read"},
  };
  for (const Case &c : cases) {
    Result result = Sbsim(c.args, false);
    EXPECT_EQ(2, result.status) << c.message;
    EXPECT_EQ("", result.out) << c.message;
    EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
    EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
  }
}

// Several boards, some in a directory: one JSON line each in the order given
// (a directory's files by name), whatever the number of workers, each naming
// its file and verdict; a board that cannot run gets its line too, and the
// others still run; what each says on stderr comes in that order; the exit
// status is the worst of them. As text, each board under its header, ending
// with its verdict, and a count of the verdicts at the end.
TEST(SbsimCommand, SeveralBoardsReportInTheirOrderWithTheWorstStatus) {
  TempDir dir;
  const std::string quiet = R"j({ "name": "NAME", "script": [ { "call": "GetRevision" } ] })j";
  auto named = [&](const std::string &name) {
    std::string text = quiet;
    return text.replace(text.find("NAME"), 4, name);
  };
  std::filesystem::create_directory(dir.File("sweep"));
  for (const char *name : {"c", "a"}) {
    dir.File(std::string("sweep/") + name + ".json", named(name));
  }
  std::string broken = dir.File("sweep/b.json", "{ \"name\": ");
  dir.File("sweep/notes.txt", "not a board");
  std::string faulty = dir.File("faulty.json", R"j({ "name": "faulty", "watchdogMs": 50,
      "platformInfo": { "systemId": 2039 }, "attributes": {}, "usbPortControl": {}, "mc5744": {},
      "script": [ { "call": "ApplyUsbDisablePolicy" } ] })j");
  std::string z = dir.File("z.json", named("z"));
  const std::string a = dir.File("sweep/a.json"), c = dir.File("sweep/c.json");
  using Line = std::tuple<std::string, std::string, std::string>;  // boardFile, verdict, board
  for (const char *jobs : {"1", "3"}) {
    Result result = Sbsim({dir.File("sweep"), faulty, z, "--json", "--jobs", jobs});
    std::vector<Line> lines;
    std::istringstream text(result.out);
    for (std::string line; std::getline(text, line);) {
      Json json = Json::parse(line);
      lines.emplace_back(json["boardFile"], json["verdict"], json.value("board", "-"));
      EXPECT_EQ(json["verdict"] == "passed", json["reasons"].empty()) << line;
    }
    EXPECT_EQ((std::vector<Line>{{a, "passed", "a"}, {broken, "refused", "-"}, {c, "passed", "c"},
                                 {faulty, "failed", "faulty"}, {z, "passed", "z"}}),
              lines)
        << jobs << " workers";
    EXPECT_EQ(2, result.status);
    // The board that cannot run, then the failing run's line: in the order given.
    EXPECT_EQ(2, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
    EXPECT_LT(result.err.find(broken), result.err.find(faulty)) << result.err;
  }
  Result asText = Sbsim({dir.File("sweep"), faulty});
  EXPECT_EQ(2, asText.status);
  EXPECT_EQ(0u, asText.out.find("==> " + a + " <==\n"));
  size_t refused = asText.out.find("==> " + broken + " <==\nrefused: " + broken + ": ");
  EXPECT_NE(std::string::npos, refused);
  EXPECT_NE(std::string::npos, asText.out.rfind("\npassed\n\n==> " + broken, refused));
  EXPECT_NE(std::string::npos, asText.out.find("\nfailed: 1 fault recorded\n\n"));
  // The count of verdicts, kept off a line of its own here so that nothing
  // reading this test's output takes it for a test summary.
  std::string summary = asText.out.substr(asText.out.rfind('\n', asText.out.size() - 2) + 1);
  EXPECT_TRUE(summary == "2 passed, 1 failed, 1 refused\n") << "last line: [" << summary.substr(0, summary.size() - 1) << "]";
}

TEST(SbsimCommand, BoardPrintsTheBuiltInFileAndCheckAcceptsIt) {
  TempDir dir;
  Result board = Sbsim({"board"});
  ASSERT_EQ(0, board.status);
  Json file = Json::parse(board.out);
  EXPECT_EQ(2039, file["platformInfo"]["systemId"]);
  EXPECT_EQ(8u, file["dies"].size());
  EXPECT_EQ(Json({{"install", "csmUsbTrigger"}}), file["script"].back());
  std::string path = dir.File("builtin.json", board.out);
  Result check = Sbsim({"check", path});
  EXPECT_EQ(0, check.status) << check.err;
  EXPECT_EQ(path + ": ok, 8 steps\n", check.out);
  // The built-in board is what it says it is: every controller of the port
  // table and both host controllers lie on a listed PCI function.
  sbsim::BoardFile builtin = sbsim::BuiltinBoard();
  const sbsim::Board &spec = builtin.board;
  EXPECT_EQ((std::map<uint8_t, uint8_t>{{0x6F, 0}, {0x7A, 0x40}, {0x7B, 0}, {0x7C, 0}, {0x7D, 0x80}}), spec.cmos);
  ASSERT_TRUE(spec.usbPortTable);
  auto listed = [&](const std::u16string &path) {
    for (const sbsim::PciFunctionSpec &function : spec.pciFunctions) {
      if (path.rfind(function.devicePath, 0) == 0) return true;
    }
    return false;
  };
  std::set<uint32_t> types;
  for (const sbsim::UsbPortSpec &port : spec.usbPortTable->ports) {
    types.insert(port.type);
    ASSERT_TRUE(port.devicePath);
    EXPECT_TRUE(listed(*port.devicePath)) << sbsim::Utf8(*port.devicePath);
    EXPECT_NE(std::u16string::npos, port.devicePath->find(u"/USB("));
  }
  EXPECT_EQ((std::set<uint32_t>{2, 3, 4}), types);
  ASSERT_EQ(2u, spec.usbPortTable->hostControllers.size());
  for (const auto &controller : spec.usbPortTable->hostControllers) EXPECT_TRUE(listed(*controller));
}

// The board file - is standard input, for a run, a check and among several
// boards; messages call it by that name.
TEST(SbsimCommand, TheBoardFileDashIsReadFromStandardInput) {
  const std::string board = R"j({ "name": "piped", "script": [ { "call": "GetRevision" } ] })j";
  Result run = Sbsim({"run", "-", "--json"}, true, board);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("piped", Json::parse(run.out)["board"]);

  Result check = Sbsim({"check", "-"}, true, board);
  EXPECT_EQ(0, check.status) << check.err;
  EXPECT_EQ("standard input: ok, 1 step\n", check.out);

  TempDir dir;
  Result several = Sbsim({"-", dir.File("other.json", board), "--jobs", "1"}, true, board);
  EXPECT_EQ(0, several.status) << several.err;
  EXPECT_EQ(0u, several.out.find("==> standard input <==\n")) << several.out;

  Result broken = Sbsim({"-"}, true, "{ \"name\": ");
  EXPECT_EQ(2, broken.status);
  EXPECT_EQ(0u, broken.err.find("sbsim: standard input: ")) << broken.err;
  EXPECT_EQ("", broken.out);

  Result twice = Sbsim({"-", "-"}, true, board);
  EXPECT_EQ(2, twice.status);
  EXPECT_NE(std::string::npos, twice.err.find("- (standard input) can be given once")) << twice.err;
}

TEST(SbsimCommand, TheTraceListsEveryPortAccessAfterTheReport) {
  TempDir dir;
  // Whatever the driver touched at its entry is all the trace holds.
  std::string board = dir.File("b.json", kRevisionBoard);
  Result text = Sbsim({board, "--trace"});
  ASSERT_EQ(0, text.status) << text.err;
  size_t trace = text.out.find("\nport trace\n# time_ns port width dir value device [register] [xcount]\n");
  ASSERT_NE(std::string::npos, trace);
  EXPECT_LT(text.out.find("virtual time"), trace);
  Result json = Sbsim({board, "--json", "--trace"});
  Json report = Json::parse(json.out);
  ASSERT_TRUE(report["trace"].is_array());
  // The trace's lines, between its two heading lines and the verdict after a blank line.
  EXPECT_EQ("\n\npassed\n", text.out.substr(text.out.size() - 9));
  size_t lines = std::count(text.out.begin() + static_cast<long>(trace), text.out.end(), '\n') - 5;
  EXPECT_EQ(lines, report["trace"].size());
}

uint64_t Ns(const Json &us) { return static_cast<uint64_t>(std::llround(us.get<double>() * 1000)); }

TEST(SbsimCommand, TheWaveformAndProfileFilesAreReadable) {
  TempDir dir;
  std::string vcd = dir.File("run.vcd");
  std::string profile = dir.File("run.json");
  Result result = Sbsim({"--json", "--vcd", vcd, "--profile", profile});
  ASSERT_EQ(0, result.status) << result.err;
  Json report = Json::parse(result.out);

  sbtest::VcdFile wave = sbtest::ReadVcd(Slurp(vcd));
  ASSERT_TRUE(wave.error.empty()) << wave.error;
  EXPECT_EQ("1ns", wave.timescale);
  ASSERT_TRUE(wave.signals.count("board.reg40_bit4"));
  ASSERT_TRUE(wave.signals.count("cpu.interrupt_flag"));
  // One dump at 0, then times that only go forward; every signal known from 0
  // on and written only when it changes.
  ASSERT_FALSE(wave.times.empty());
  EXPECT_EQ(0u, wave.times[0]);
  EXPECT_TRUE(std::adjacent_find(wave.times.begin(), wave.times.end(), std::greater_equal<>()) == wave.times.end());
  for (const auto &[name, trace] : wave.signals) {
    ASSERT_FALSE(trace.changes.empty()) << name;
    EXPECT_EQ(0u, trace.changes[0].first) << name;
    EXPECT_EQ(std::string::npos, trace.changes[0].second.find('x')) << name;
    for (size_t i = 1; i < trace.changes.size(); ++i) {
      EXPECT_NE(trace.changes[i - 1].second, trace.changes[i].second) << name << " at " << trace.changes[i].first;
    }
  }
  // The built-in board's register 0x40 holds 0xFF at reset: bit 4 starts high.
  EXPECT_EQ('1', wave.signals["board.reg40_bit4"].ValueAt(0));
  EXPECT_EQ('1', wave.signals["cpu.interrupt_flag"].ValueAt(0));
  // The disable policy's pulse: low for 100 ms, then high again.
  std::vector<uint64_t> falls = wave.signals["board.reg40_bit4"].EdgesTo('0');
  std::vector<uint64_t> rises = wave.signals["board.reg40_bit4"].EdgesTo('1');
  ASSERT_EQ(1u, falls.size());
  ASSERT_EQ(1u, rises.size());
  EXPECT_NEAR(100.0, static_cast<double>(rises[0] - falls[0]) / 1e6, 0.1);
  // SetGpio pin 6 = 0 drives that pin's output low; the board lists it high at reset.
  const sbtest::VcdTrace &pin6 = wave.signals["gpio.s0d0_pin6_out"];
  EXPECT_EQ('1', pin6.ValueAt(0));
  EXPECT_EQ(1u, pin6.EdgesTo('0').size());
  // The step signal holds each step's number while it runs, 0 in the entry and after the script.
  const sbtest::VcdTrace &step = wave.signals["script.step"];
  auto number = [&step](uint64_t time) { return std::stoull(step.BitsAt(time), nullptr, 2); };
  EXPECT_EQ(0u, number(0));
  const Json &steps = report["steps"];
  for (size_t i = 0; i < steps.size(); ++i) {
    if (Ns(steps[i]["virtualUs"]) == 0) continue;  // a step that takes no time cannot be seen
    EXPECT_EQ(i + 1, number(Ns(steps[i]["atUs"]))) << "step " << i + 1;
  }
  EXPECT_EQ(0u, number(wave.times.back()));

  Json trace = Json::parse(Slurp(profile));
  ASSERT_TRUE(trace["traceEvents"].is_array());
  std::set<int> namedThreads;
  std::vector<Json> spans;
  for (const Json &event : trace["traceEvents"]) {
    if (event["ph"] == "M") {
      if (event["name"] == "thread_name") namedThreads.insert(event["tid"].get<int>());
      continue;
    }
    EXPECT_EQ("X", event["ph"]);
    EXPECT_TRUE(event["ts"].is_number() && event["dur"].is_number());
    spans.push_back(event);
  }
  std::map<std::string, int> byCategory;
  for (const Json &span : spans) {
    byCategory[span["cat"]]++;
    EXPECT_TRUE(namedThreads.count(span["tid"].get<int>())) << span.dump();
  }
  EXPECT_EQ(1, byCategory["entry"]);
  EXPECT_EQ(2, byCategory["wait"]) << "the pulse's two 100 ms waits";
  EXPECT_EQ(1, byCategory["drain"]);
  // Each step is one span, with the status the report gives it; only a
  // notification running through the whole step may cover the same time.
  for (size_t i = 0; i < steps.size(); ++i) {
    std::vector<Json> same;
    for (const Json &span : spans) {
      if (span["cat"] != "notification" && Ns(span["ts"]) == Ns(steps[i]["atUs"]) &&
          Ns(span["dur"]) == Ns(steps[i]["virtualUs"])) {
        same.push_back(span);
      }
    }
    ASSERT_EQ(1u, same.size()) << "step " << i + 1;
    EXPECT_EQ(steps[i]["status"], same[0]["args"]["status"]) << "step " << i + 1;
  }
  // The driver's own waits for its UART to drain show inside the steps, not
  // only the drain after the script.
  uint64_t drainStart = 0;
  for (const Json &span : spans) {
    if (span["cat"] == "drain") drainStart = Ns(span["ts"]);
  }
  size_t inSteps = 0;
  for (const Json &span : spans) {
    if (span["cat"] != "uart wait") continue;
    uint64_t start = Ns(span["ts"]), end = start + Ns(span["dur"]);
    EXPECT_LE(end, drainStart);
    for (const Json &each : steps) {
      inSteps += start >= Ns(each["atUs"]) && end <= Ns(each["atUs"]) + Ns(each["virtualUs"]);
    }
  }
  EXPECT_LT(0u, inSteps);
}

TEST(SbsimCommand, TheProgramItselfExitsWithTheRunsStatus) {
  std::string program = std::string(SB_IMAGE_DIR) + "/sbsim";
  FILE *pipe = popen((program + " --json 2>/dev/null").c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("host", Json::parse(out)["image"]);
  status = std::system((program + " check /nonexistent.json 2>/dev/null").c_str());
  EXPECT_EQ(2, WEXITSTATUS(status));
}

// A run whose call outlives the watchdog completes with the fault recorded and
// exit status 1.
TEST(SbsimCommand, AWatchdogFaultGivesExitStatusOne) {
  TempDir dir;
  std::string board = dir.File("b.json", kWatchdogBoard);
  std::string profile = dir.File("run.json");
  Result result = Sbsim({board, "--json", "--profile", profile});
  Json report = Json::parse(result.out);
  if (report["steps"][0]["virtualUs"].get<double>() == 0) {
    GTEST_SKIP() << "the disable policy makes no port access in this build";
  }
  EXPECT_EQ(1, result.status);
  EXPECT_TRUE(report["steps"][0]["status"].is_null());
  ASSERT_EQ(1u, report["faults"].size());
  EXPECT_EQ("watchdog", report["faults"][0]["kind"]);
  // The run goes on after the stopped call.
  EXPECT_EQ(0x1000000, report["steps"][1]["result"]);
  // The profile marks the stop with an instant event and gives the step a watchdog status.
  Json trace = Json::parse(Slurp(profile));
  std::vector<Json> instants;
  for (const Json &event : trace["traceEvents"]) {
    if (event["ph"] == "i") instants.push_back(event);
    // Metadata events carry no category; a const lookup of a missing key is undefined.
    if (event.value("cat", "") == "step" && event["name"] == "step 1: call ApplyUsbDisablePolicy") {
      EXPECT_EQ("watchdog", event["args"]["status"]);
    }
  }
  ASSERT_EQ(1u, instants.size());
  EXPECT_EQ(report["faults"][0]["atUs"], instants[0]["ts"]);
}

// A board whose second pool allocation fails: the report names the rule, the
// call it made fail and where in the run, in the text and in the JSON.
TEST(SbsimCommand, AnInjectedFaultIsShownAtTheCallItMadeFail) {
  std::string board = std::string(SB_SOURCE_DIR) + "/Tests/Sbsim/boards/fail-allocate-pool.json";
  Result text = Sbsim({board});
  ASSERT_EQ(0, text.status) << text.err;
  EXPECT_NE(std::string::npos, text.out.find("OutOfResources        AllocatePool(PoolType EfiBootServicesData, Size 128)"
                                             "  <- injected by failAllocatePool: 2"));
  Result json = Sbsim({board, "--json"});
  Json report = Json::parse(json.out);
  ASSERT_EQ(1u, report["injectedFaults"].size());
  const Json &fault = report["injectedFaults"][0];
  EXPECT_EQ("failAllocatePool: 2", fault["rule"]);
  EXPECT_EQ("OutOfResources", fault["status"]);
  const Json &call = report["bootServiceCalls"][fault["call"].get<size_t>()];
  EXPECT_EQ("AllocatePool", call["service"]);
  EXPECT_EQ("OutOfResources", call["status"]);
  EXPECT_EQ("failAllocatePool: 2", call["injected"]);
  EXPECT_EQ(Json({{"name", "Size"}, {"value", 128}}), call["args"][1]);
  // The second of the image's allocations: one before it succeeded.
  size_t allocations = 0;
  for (const Json &each : report["bootServiceCalls"]) allocations += each["service"] == "AllocatePool";
  EXPECT_LT(1u, allocations);
}

// The trace limited to the UARTs: every line a UART register, named, and the
// transmitter-empty polls of a busy-wait folded into one line with a count.
TEST(SbsimCommand, TheTraceCanBeLimitedToDevicesAndFoldsRepeatedPolls) {
  Result result = Sbsim({"--trace=uart"});
  ASSERT_EQ(0, result.status) << result.err;
  std::string trace = result.out.substr(result.out.find("\nport trace\n"));
  std::istringstream lines(trace);
  std::string line;
  size_t accesses = 0, folded = 0;
  bool stepMarker = false;
  while (std::getline(lines, line) && line != "passed") {
    if (line.empty() || line == "port trace" || line.rfind("# time_ns", 0) == 0) continue;
    if (line.rfind("# step ", 0) == 0) {
      stepMarker = true;
      continue;
    }
    if (line[0] == '#') continue;
    accesses++;
    EXPECT_NE(std::string::npos, line.find("UART 0x")) << line;
    bool named = false;
    for (const char *reg : {"THR", "RBR", "DLL", "DLM", "IER", "IIR", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"}) {
      named = named || line.find(std::string("  ") + reg) != std::string::npos;
    }
    EXPECT_TRUE(named) << line;
    folded += line.find("LSR  x") != std::string::npos;
  }
  EXPECT_LT(0u, accesses);
  EXPECT_TRUE(stepMarker);
  EXPECT_LT(0u, folded) << "the line-status polls between bytes";
  EXPECT_EQ(2, Sbsim({"--trace=usb"}).status);
}

}  // namespace
