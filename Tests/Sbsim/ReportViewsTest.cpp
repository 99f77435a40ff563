// Views of the record: the board-register pulse, busy waits and UART waits
// read from the port trace, the waveform of register 0x40 bit 4 and of the
// interrupt flag and what a dump holds, the decoding of the records the
// driver hands out, and where the report says a pointer pointed.
#include <gtest/gtest.h>

#include <cstring>

#include "BoardFiles/BoardFile.h"
#include "Decode/Decode.h"
#include "Outputs/Outputs.h"
#include "Report/Report.h"
#include "Report/ReportFormat.h"
#include "SbsimRun.h"
#include "Machine/Machine.h"
#include "Support/BootedBoard.h"
#include "VcdReader.h"
#include <Library/DevicePathTextLib.h>
#include <Protocol/SbServiceProtocol.h>

namespace {

using sbsim::Direction;
using sbsim::kNsPerMs;
using sbsim::kNsPerUs;

void Out(sbsim::Recorder &recorder, sbsim::TimeNs time, uint16_t port, uint32_t value, uint8_t width = 8) {
  recorder.ports.push_back({time, port, width, Direction::Write, value, "board"});
}
void In(sbsim::Recorder &recorder, sbsim::TimeNs time, uint16_t port, uint32_t value, uint8_t width = 8) {
  recorder.ports.push_back({time, port, width, Direction::Read, value, "board"});
}

// The record of a pulse as the disable policy makes it: register 0x40 written
// with bit 4 clear, 100 ms of PM-timer polling, then written with it set.
sbsim::Recorder PulseRecord() {
  sbsim::Recorder recorder;
  sbsim::TimeNs t = 10 * kNsPerUs;
  recorder.boardRegisterWrites.push_back({t += 3 * kNsPerUs, 0x40, 0xEF});
  sbsim::TimeNs fall = t;
  for (sbsim::TimeNs end = fall + 100 * kNsPerMs; t < end;) In(recorder, t += kNsPerUs, 0x408, 0, 32);
  Out(recorder, t += kNsPerUs, 0xE0, 0x40);
  recorder.boardRegisterWrites.push_back({t += 2 * kNsPerUs, 0x40, 0xFF});
  recorder.boardRegisterWrites.push_back({t += 2 * kNsPerUs, 0x01, 0x00});  // another register
  return recorder;
}

TEST(ReportViews, ThePulseOnRegister40AndItsBusyWaitAreMeasured) {
  sbsim::Recorder recorder = PulseRecord();
  std::vector<sbsim::PulseView> pulses = sbsim::Register40Pulses(recorder.boardRegisterWrites, 0xFF);
  ASSERT_EQ(1u, pulses.size());
  ASSERT_TRUE(pulses[0].riseNs);
  EXPECT_EQ(100 * kNsPerMs + 3 * kNsPerUs, *pulses[0].riseNs - pulses[0].fallNs);
  // The polls are one wait; the index write after them ends it.
  std::vector<sbsim::BusyWait> waits = sbsim::BusyWaits(recorder);
  ASSERT_EQ(1u, waits.size());
  EXPECT_EQ(100000u, waits[0].polls);
}

TEST(ReportViews, APulseThatNeverEndsOrNeverStartsIsToldApart) {
  std::vector<sbsim::BoardRegisterWrite> low{{100, 0x40, 0xEF}};
  auto pulses = sbsim::Register40Pulses(low, 0xFF);
  ASSERT_EQ(1u, pulses.size());
  EXPECT_FALSE(pulses[0].riseNs);
  // Writing 1 into a bit that is already 1 is no pulse; nor is a reset value of 0 followed by 1.
  EXPECT_TRUE(sbsim::Register40Pulses({{100, 0x40, 0xFF}}, 0xFF).empty());
  EXPECT_TRUE(sbsim::Register40Pulses({{100, 0x40, 0x10}}, 0x00).empty());
}

TEST(ReportViews, TheWaveformShowsThePulsesTwoEdges100MsApart) {
  sbsim::Recorder recorder = PulseRecord();
  std::vector<sbsim::VcdSignal> signals{sbsim::Register40Bit4Signal(recorder.boardRegisterWrites, 0xFF)};
  sbtest::VcdFile wave = sbtest::ReadVcd(sbsim::WriteVcd(signals, recorder.ports.back().time));
  ASSERT_TRUE(wave.error.empty()) << wave.error;
  const sbtest::VcdTrace &bit = wave.signals["board.reg40_bit4"];
  std::vector<uint64_t> falls = bit.EdgesTo('0');
  std::vector<uint64_t> rises = bit.EdgesTo('1');
  ASSERT_EQ(1u, falls.size());
  ASSERT_EQ(1u, rises.size());
  EXPECT_NEAR(100.0, static_cast<double>(rises[0] - falls[0]) / kNsPerMs, 0.01);
}

TEST(ReportViews, InterruptFlagChangesAreRecordedAndDrawn) {
  sbsim::Machine machine;
  machine.AdvanceTime(5 * kNsPerUs);
  machine.SetInterrupts(false);
  machine.SetInterrupts(false);  // no change, no record
  machine.AdvanceTime(7 * kNsPerUs);
  machine.SetInterrupts(true);
  const auto &changes = machine.recorder().interruptFlag;
  ASSERT_EQ(2u, changes.size());
  EXPECT_EQ(5 * kNsPerUs, changes[0].time);
  EXPECT_FALSE(changes[0].enabled);
  EXPECT_TRUE(changes[1].enabled);

  sbsim::VcdSignal signal = sbsim::InterruptFlagSignal(machine.recorder(), machine.cpu().InterruptsEnabled());
  sbtest::VcdFile wave = sbtest::ReadVcd(sbsim::WriteVcd({signal}, machine.clock().Now()));
  ASSERT_TRUE(wave.error.empty()) << wave.error;
  const sbtest::VcdTrace &flag = wave.signals["cpu.interrupt_flag"];
  EXPECT_EQ('1', flag.ValueAt(0));
  EXPECT_EQ('0', flag.ValueAt(6 * kNsPerUs));
  EXPECT_EQ('1', flag.ValueAt(12 * kNsPerUs));
}

TEST(ReportViews, WideSignalsAndManySignalsStayDistinct) {
  std::vector<sbsim::VcdSignal> signals;
  for (int i = 0; i < 200; ++i) {
    signals.push_back({"gpio", "pin" + std::to_string(i), 1, 0, {{10, static_cast<uint64_t>(i & 1)}}});
  }
  signals.push_back({"uart 0x3f8", "lcr", 8, std::nullopt, {{20, 0x83}}});
  sbtest::VcdFile wave = sbtest::ReadVcd(sbsim::WriteVcd(signals, 30));
  ASSERT_TRUE(wave.error.empty()) << wave.error;
  EXPECT_EQ(201u, wave.signals.size());
  EXPECT_EQ('1', wave.signals["gpio.pin199"].ValueAt(10));
  EXPECT_EQ('0', wave.signals["gpio.pin198"].ValueAt(10));
  EXPECT_EQ(8u, wave.signals["uart_0x3f8.lcr"].width);
  EXPECT_EQ("10000011", wave.signals["uart_0x3f8.lcr"].changes.back().second);
}

// What a viewer reads: one dump of every value at 0 (changes made at 0 folded
// into it), then only real changes, the last of several at one time holding.
TEST(ReportViews, TheWaveformHoldsOneTimeZeroAndNoUnchangedValues) {
  std::vector<sbsim::VcdSignal> signals{
      {"cpu", "flag", 1, 0, {{0, 1}, {0, 0}, {0, 1}, {10, 1}, {20, 0}, {20, 1}, {30, 0}}},
      {"board", "reg", 8, 5, {{10, 5}, {40, 0x106}}},  // bits beyond the width are not shown
      {"board", "unknown", 8, std::nullopt, {}},
  };
  sbtest::VcdFile wave = sbtest::ReadVcd(sbsim::WriteVcd(signals, 50));
  ASSERT_TRUE(wave.error.empty()) << wave.error;
  EXPECT_EQ((std::vector<uint64_t>{0, 30, 40, 50}), wave.times);
  using Changes = std::vector<std::pair<uint64_t, std::string>>;
  EXPECT_EQ((Changes{{0, "1"}, {30, "0"}}), wave.signals["cpu.flag"].changes);
  EXPECT_EQ((Changes{{0, "101"}, {40, "110"}}), wave.signals["board.reg"].changes);
  EXPECT_EQ((Changes{{0, "x"}}), wave.signals["board.unknown"].changes);
}

// A wait on a UART is a run of reads of its line-status register, an entry of
// the record counting as its accesses; one read of each of two UARTs is no wait.
TEST(ReportViews, UartWaitsAreRunsOfOneUartsLineStatusReads) {
  sbsim::Recorder recorder;
  recorder.ports.push_back({100, 0x3FD, 8, Direction::Read, 0x00, "UART", 1000, 100});
  In(recorder, 100100, 0x3FD, 0x60);
  In(recorder, 100200, 0x2FD, 0x60);
  Out(recorder, 100300, 0x3F8, 'A');
  In(recorder, 100400, 0x3FD, 0x60);
  Out(recorder, 100500, 0x3F8, 'B');
  recorder.ports.push_back({200000, 0x2FD, 8, Direction::Read, 0x00, "UART", 3, 50});
  In(recorder, 200200, 0x408, 0, 32);

  std::vector<sbsim::UartWait> waits = sbsim::UartWaits(recorder, {0x3F8, 0x2F8});
  ASSERT_EQ(2u, waits.size());
  EXPECT_EQ(0x3F8, waits[0].base);
  EXPECT_EQ(100u, waits[0].wait.startNs);
  EXPECT_EQ(100100u, waits[0].wait.endNs);
  EXPECT_EQ(1001u, waits[0].wait.polls);
  EXPECT_EQ(0x2F8, waits[1].base);
  EXPECT_EQ(200000u, waits[1].wait.startNs);
  EXPECT_EQ(200100u, waits[1].wait.endNs);
  EXPECT_EQ(3u, waits[1].wait.polls);
}

// Records decoded from memory: device paths from pool are shown as text, and a
// pointer into no known memory is shown, never followed.
TEST(ReportViews, DevicePathsAreReadOnlyFromKnownMemory) {
  sbsim::SimulatedBoard board(sbtest::MinimalBoard());
  ASSERT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.Boot(sbtest::ImagePath()));
  const char16_t text[] = u"PciRoot(0x0)/Pci(0x7,0x1)/USB(0x3,0x0)";
  UINTN size = DevicePathFromText(text, nullptr, 0);
  ASSERT_NE(0u, size);
  void *path = nullptr;
  ASSERT_EQ(EFI_SUCCESS, board.machine().pool().Allocate(EfiBootServicesData, size, &path));
  DevicePathFromText(text, path, size);
  sbsim::DevicePathView view = sbsim::DecodeDevicePath(board.machine(), path);
  EXPECT_EQ(std::optional<std::string>("PciRoot(0x0)/Pci(0x7,0x1)/USB(0x3,0x0)"), view.text);

  // The same bytes cut short of their end node: malformed, not read past the allocation.
  void *cut = nullptr;
  ASSERT_EQ(EFI_SUCCESS, board.machine().pool().Allocate(EfiBootServicesData, size - 4, &cut));
  std::memcpy(cut, path, size - 4);
  EXPECT_EQ("malformed device path", sbsim::DecodeDevicePath(board.machine(), cut).problem);

  uint8_t stack[64] = {};
  sbsim::DevicePathView outside = sbsim::DecodeDevicePath(board.machine(), stack);
  EXPECT_FALSE(outside.text);
  EXPECT_EQ("points outside pool and image memory", outside.problem);
  EXPECT_FALSE(sbsim::DecodeUsbInfo(board.machine(), stack).valid);
  EXPECT_TRUE(sbsim::DecodeDevicePath(board.machine(), nullptr).null);

  // The driver's own record lies in the image and is readable.
  SbServiceProtocol *service = board.Service();
  ASSERT_NE(nullptr, service);
  SbUsbInfo *info = *board.machine().Call([&] { return service->GetUsbInfo(); });
  sbsim::UsbInfoView record = sbsim::DecodeUsbInfo(board.machine(), info);
  EXPECT_TRUE(record.valid);
  EXPECT_TRUE(record.reservedBytesZero);
}

}  // namespace

namespace {

// Virtual times in microseconds as the text shows them: whole, or in
// thousandths, up to where a double cannot hold the thousandths any more.
TEST(ReportViews, TimesAreShownInMicrosecondsToTheNanosecond) {
  const sbsim::TimeNs big = (sbsim::TimeNs{1} << 42) * 1000;
  const std::pair<sbsim::TimeNs, const char *> cases[] = {
      {0, "0"},         {1, "0.001"},          {999, "0.999"},     {1000, "1"},
      {1001, "1.001"},  {1010, "1.010"},       {123456789, "123456.789"},
      {big - 1, "4398046511103.999"},           {big + 1, "4398046511104.001"},
      {big + 1000, "4398046511105"},           {UINT64_MAX, "18446744073709552.000"},
  };
  for (const auto &[ns, text] : cases) EXPECT_EQ(text, sbsim::Us(ns)) << ns;
}

// Where the report says a pointer argument pointed, and in which phase each
// call fell, from a record made up for the purpose: blocks with gaps between
// them, one of no bytes, one allocated only after some calls; and, in the
// second record, a block lying over an earlier one, where the latest one
// allocated by the time of the call names the address.
TEST(ReportViews, PointerArgumentsNameTheirBlockAndCallsTheirPhase) {
  struct Case {
    sbsim::TimeNs at;
    uint64_t address;
    const char *text;
    const char *phase;
  };
  struct Record {
    std::vector<sbsim::PoolChange> changes;
    std::vector<Case> cases;
  };
  const std::vector<sbsim::PoolChange> apart{{1, true, 1, 0x1000, 0x20, 0, {}}, {1, true, 2, 0x2000, 0, 0, {}},
                                             {2500, true, 3, 0x3000, 0x10, 0, {}},
                                             {2600, false, 3, 0x3000, 0x10, 0, {}}};
  std::vector<sbsim::PoolChange> over = apart;
  over.push_back({2100, true, 4, 0x1008, 0x10, 0, {}});
  const Record records[] = {
      {apart,
       {{5, 0x1000, "pool #1", "before the entry"},
        {50, 0x1010, "pool #1+0x10", "entry"},
        {60, 0x1020, "host memory", "after the script"},  // between the entry and the first step
        {1000, 0x2000, "pool #2", "step 1"},
        {2000, 0x2001, "host memory", "step 1"},  // step 1 ends as step 2 begins
        {2000, 0x3000, "host memory", "step 1"},  // not allocated yet
        {2700, 0x3008, "pool #3+0x8", "step 3"},  // freed by then, still its block
        {3500, 0, "null", "after the script"}}},
      {over,
       {{2000, 0x1010, "pool #1+0x10", "step 1"},
        {2200, 0x1010, "pool #4+0x8", "step 3"},
        {2200, 0x1017, "pool #4+0xF", "step 3"},
        {2200, 0x1018, "pool #1+0x18", "step 3"},
        {2200, 0x1004, "pool #1+0x4", "step 3"}}},
  };
  auto parsed = sbsim::ParseBoardFile(R"({ "name": "made up" })");
  ASSERT_TRUE(std::holds_alternative<sbsim::BoardFile>(parsed));
  for (const Record &record : records) {
    sbsim::Run run(std::get<sbsim::BoardFile>(parsed), {sbtest::HostImage(), {}});
    run.entryStartNs = 10;
    run.entryEndNs = 50;
    for (auto [start, end] : {std::pair<sbsim::TimeNs, sbsim::TimeNs>{1000, 2000}, {2000, 2000}, {2000, 3000}}) {
      run.steps.push_back({});
      run.steps.back().startNs = start;
      run.steps.back().endNs = end;
    }
    sbsim::Recorder &recorder = run.machine().recorder();
    recorder.poolChanges = record.changes;
    for (const Case &c : record.cases) {
      recorder.bootServiceCalls.push_back({c.at, c.at, "FreePool", {{"Buffer", c.address, "", true}}, {}, 4, 0});
    }
    nlohmann::ordered_json report = sbsim::ReportJson(sbsim::BuildReport(run));
    ASSERT_EQ(record.cases.size(), report["bootServiceCalls"].size());
    for (size_t i = 0; i < record.cases.size(); i++) {
      const nlohmann::ordered_json &call = report["bootServiceCalls"][i];
      EXPECT_EQ(record.cases[i].text, call["args"][0]["text"]) << "call " << i;
      EXPECT_EQ(record.cases[i].phase, call["phase"]) << "call " << i;
    }
  }
}

}  // namespace
