// The platform USB disable policy service: the outcome by platform identity and
// setup attributes, seen as the calls into the sibling protocols and the writes
// of board register 0x40, in the order they happened, and as the messages; the
// missing protocols; and the timing of the pulse.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "Devices/BoardRegisterFile.h"
#include "Support/BootedBoard.h"

namespace {

using sbsim::AttributeValue;
using sbsim::Direction;
using sbsim::kNsPerMs;
using sbsim::TimeNs;
using sbtest::BootedBoard;
using Attributes = std::map<std::u16string, AttributeValue>;

// Register 0x40 at reset: bit 4 set, the other bits a pattern the pulse must keep.
constexpr uint8_t kRegister40 = 0x5A;
// The two expected writes of one pulse, in the text ApplyPolicy builds from a recorded write.
// Clearing bit 4 of 0x5A gives 0x4A and setting it again gives 0x5A, so the other seven bits show
// whether the pulse kept them. The digits are lower case because Hex prints them so.
const char *const kPulseLow = "board 0x40 = 0x4a";
const char *const kPulseHigh = "board 0x40 = 0x5a";

// An empty attribute map still sets the board's attributes, so the read protocol is there and only
// the values are missing. Removing the protocol takes a reset of the optional, as the
// missing-protocol test does.
sbsim::Board PolicyBoard(uint16_t systemId, const Attributes &attributes) {
  sbsim::Board board = sbtest::MinimalBoard();
  board.systemId = systemId;
  board.attributes = attributes;
  board.boardRegisters[0x40] = kRegister40;
  return board;
}

// Prints without padding, so zero is "0x0" and 62 is "0x3e". Expected texts must be written in the
// same form, as events are compared as whole strings. The longest result, 0x and 16 digits with
// the terminator, takes 19 of the 24 characters.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// What one service call did: its status, and the sibling calls and board
// register writes it made, merged in time order.
struct Outcome {
  std::optional<EFI_STATUS> status;
  // One text per call or register write, oldest first. Timer polls are left out, since their
  // number depends on the length of the waits.
  std::vector<std::string> events;
  std::vector<sbsim::PortAccess> boardPorts;  // accesses of 0xE0, 0xE4 and the PM timer
  // Virtual time just before and just after the call. The end also closes the pulse's high phase,
  // which has no register write of its own to mark where it stops.
  TimeNs start = 0;
  TimeNs end = 0;
};

// Runs the service once and turns what the recorder gained meanwhile into an Outcome. It can be
// called repeatedly on one board, each result holding only its own call's activity.
Outcome ApplyPolicy(BootedBoard &board) {
  sbsim::Recorder &recorder = board.recorder();
  // The recorder's lists keep growing from boot on, so their sizes before the call mark where this
  // call's entries begin. Taking them after the call would leave every loop below empty.
  size_t calls = recorder.siblingCalls.size();
  size_t writes = recorder.boardRegisterWrites.size();
  size_t ports = recorder.ports.size();
  SbServiceProtocol *service = board.Service();
  Outcome outcome;
  outcome.start = board.machine().clock().Now();
  outcome.status = board.Call([&] { return service->ApplyUsbDisablePolicy(); });
  outcome.end = board.machine().clock().Now();

  // Calls and register writes are recorded in separate lists. Pairing each text with its time lets
  // the two be merged, which shows whether the pulse falls between the right sibling calls.
  std::vector<std::pair<TimeNs, std::string>> timed;
  for (size_t i = calls; i < recorder.siblingCalls.size(); i++) {
    const sbsim::SiblingCall &call = recorder.siblingCalls[i];
    std::string text = call.operation;
    // An attribute read is shown by the attribute's name, because its numeric arguments do not
    // vary: the expected size, 62 bytes, is 31 UTF-16 characters.
    if (call.operation == "GetAttribute") {
      // The size is reset to the whole buffer before every read.
      EXPECT_EQ((std::vector<uint64_t>{0, 62}), call.args) << call.text;
      text = "read " + call.text;
    } else {
      // Other calls show their arguments in order: an operation DisablePorts with 0, 2 and 2
      // becomes "DisablePorts 0x0 0x2 0x2", and one without arguments is just its name.
      for (uint64_t arg : call.args) {
        text += " " + Hex(arg);
      }
    }
    timed.emplace_back(call.time, text);
  }
  for (size_t i = writes; i < recorder.boardRegisterWrites.size(); i++) {
    const sbsim::BoardRegisterWrite &write = recorder.boardRegisterWrites[i];
    timed.emplace_back(write.time, "board " + Hex(write.index) + " = " + Hex(write.value));
  }
  // Only the times are compared, so the sort must be stable: calls made at the same virtual
  // instant keep their recorded order. On a tie between the lists a sibling call precedes a
  // register write, having been added first.
  std::stable_sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  for (auto &[time, text] : timed) {
    outcome.events.push_back(text);
  }
  // Keeps the register file's two ports and the timer in the order they were accessed. Other
  // ports, such as the UARTs that carry messages, are dropped so that they cannot disturb the
  // checks on the pulse.
  for (size_t i = ports; i < recorder.ports.size(); i++) {
    uint16_t port = recorder.ports[i].port;
    if (port == 0xE0 || port == 0xE4 || port == 0x408) {
      outcome.boardPorts.push_back(recorder.ports[i]);
    }
  }
  return outcome;
}

// The reads made when RedundantOsState does not come back as exactly "Hidden": the location is
// then of no interest and is skipped.
const std::vector<std::string> kReads = {"read InternalUsb", "read InternalSdCard", "read RedundantOsState",
                                         "read UsbPorts"};
// With a hidden redundant OS the location is read straight after the state and before UsbPorts, so
// the position in the list matters as well as the extra entry.
const std::vector<std::string> kReadsWithLocation = {"read InternalUsb", "read InternalSdCard",
                                                     "read RedundantOsState", "read RedundantOsLocation",
                                                     "read UsbPorts"};

// One row of the table: the platform and its attributes, then what the service must do. In the
// optional members an absent value means that the call is not made, which differs from a call with
// zero.
struct PolicyCase {
  const char *name;
  uint16_t systemId;
  Attributes attributes;
  // A reference to one of the two lists above, not a copy, so the list must outlive the row.
  const std::vector<std::string> &reads;
  // Zero is a real expectation: 2039 with no attributes still calls DisablePorts with mask 0,
  // whereas 2041 with AllOffDynamic makes no such call.
  std::optional<uint32_t> mask;                 // the DisablePorts mask; nothing: no call
  std::optional<uint8_t> locations;  // OrvaPlatformUsbDisable's argument; nothing: neither it nor the pulse
  std::optional<std::array<uint32_t, 4>> enables;  // the SetPortEnables words; nothing: no call
  // Last and defaulted, so that only the rows without the protocol need to name it. Those rows
  // also leave enables empty, as there is nothing to call.
  bool mc5744 = true;
};

// Copied into the rows of kCases, so it has to stay defined above them: objects at namespace scope
// in one file are initialised in the order they appear.
const std::u16string kOff = u"Off";
// 31 characters: the value fills the 62-byte buffer with no room for a terminator.
const std::u16string kUnterminatedAllOff = u"AllOffDynamic" + std::u16string(18, u'x');
// 3 + 28 = 31 characters, again the full 62 bytes. It begins with a matching word, so a comparison
// that stopped after three characters would wrongly take it for "Off".
const std::u16string kUnterminatedOff = u"Off" + std::u16string(28, u' ');

// In the 2039 and 2040 rows InternalUsb "Off" puts 0x2 in the mask and InternalSdCard "Off" puts
// 0x8, together 0xA; a hidden redundant OS sets the bit of the device it is on. In the 2041 rows
// the mask is 0xC whenever the call is made, and the two attributes show in the locations instead:
// 0x2 + 0x4 + 0x10 = 0x16 with both off. The enable words are 0, 0, 1, 1 where bit 0 of the
// locations is clear.
const PolicyCase kCases[] = {
    {"2039 with no attribute set", 2039, {}, kReads, 0x0, 0x3, {{0, 0, 0, 0}}},
    {"2039 with everything at other values", 2039,
     {{u"InternalUsb", u"On"}, {u"InternalSdCard", u"On"}, {u"RedundantOsState", u"Shown"},
      {u"UsbPorts", u"AllOn"}},
     kReads, 0x0, 0x3, {{0, 0, 0, 0}}},
    {"2039 internal USB off", 2039, {{u"InternalUsb", kOff}}, kReads, 0x2, 0x3, {{0, 0, 0, 0}}},
    {"2039 internal USB and SD off", 2039, {{u"InternalUsb", kOff}, {u"InternalSdCard", kOff}}, kReads, 0xA, 0x3,
     {{0, 0, 0, 0}}},
    {"2040 all-off-dynamic and internal USB off", 2040,
     {{u"UsbPorts", u"AllOffDynamic"}, {u"InternalUsb", kOff}}, kReads, 0x2, 0x2, {{0, 0, 1, 1}}},
    {"2040 internal SD off", 2040, {{u"InternalSdCard", kOff}}, kReads, 0x8, 0x3, {{0, 0, 0, 0}}},
    {"2039 hidden redundant OS on the internal SD", 2039,
     {{u"RedundantOsState", u"Hidden"}, {u"RedundantOsLocation", u"InternalSd"}, {u"InternalSdCard", u"On"}},
     kReadsWithLocation, 0x8, 0x3, {{0, 0, 0, 0}}},
    {"2039 hidden redundant OS on the internal USB", 2039,
     {{u"RedundantOsState", u"Hidden"}, {u"RedundantOsLocation", u"InternalUsb"}}, kReadsWithLocation, 0x2, 0x3,
     {{0, 0, 0, 0}}},
    {"2039 hidden redundant OS elsewhere", 2039,
     {{u"RedundantOsState", u"Hidden"}, {u"RedundantOsLocation", u"InternalSdCard"}}, kReadsWithLocation, 0x0,
     0x3, {{0, 0, 0, 0}}},
    {"2039 redundant OS not hidden: its location is not read", 2039,
     {{u"RedundantOsState", u"Visible"}, {u"RedundantOsLocation", u"InternalUsb"}}, kReads, 0x0, 0x3,
     {{0, 0, 0, 0}}},
    {"values differing in case or by a trailing blank match nothing", 2040,
     {{u"InternalUsb", u"off"}, {u"InternalSdCard", u"Off "}, {u"RedundantOsState", u"hidden"},
      {u"RedundantOsLocation", u"InternalUsb"}, {u"UsbPorts", u"AllOffdynamic"}},
     kReads, 0x0, 0x3, {{0, 0, 0, 0}}},
    {"a prefix of a compared value matches nothing", 2039,
     {{u"InternalUsb", u"Of"}, {u"RedundantOsState", u"Hidden"}, {u"RedundantOsLocation", u"InternalS"},
      {u"UsbPorts", u"AllOff"}},
     kReadsWithLocation, 0x0, 0x3, {{0, 0, 0, 0}}},
    {"failing reads count as no value and the later reads still happen", 2039,
     {{u"InternalUsb", EFI_DEVICE_ERROR}, {u"InternalSdCard", kOff}, {u"RedundantOsState", u"Hidden"},
      {u"RedundantOsLocation", EFI_NOT_FOUND}, {u"UsbPorts", EFI_DEVICE_ERROR}},
     kReadsWithLocation, 0x8, 0x3, {{0, 0, 0, 0}}},
    {"a failing redundant OS state read skips the location", 2039,
     {{u"RedundantOsState", EFI_DEVICE_ERROR}, {u"RedundantOsLocation", u"InternalUsb"}}, kReads, 0x0, 0x3,
     {{0, 0, 0, 0}}},
    {"values filling the buffer without a terminator match nothing", 2040,
     {{u"InternalUsb", kUnterminatedOff}, {u"UsbPorts", kUnterminatedAllOff}}, kReads, 0x0, 0x3,
     {{0, 0, 0, 0}}},
    {"a 30-character value still fits with its terminator", 2040,
     {{u"UsbPorts", std::u16string(30, u'A')}, {u"InternalSdCard", kOff}}, kReads, 0x8, 0x3, {{0, 0, 0, 0}}},
    {"2041 with no attribute set", 2041, {}, kReads, 0xC, 0x2, {{0, 0, 1, 1}}},
    {"2041 internal USB and SD off", 2041,
     {{u"InternalUsb", kOff}, {u"InternalSdCard", kOff}, {u"UsbPorts", u"AllOn"}}, kReads, 0xC, 0x16,
     {{0, 0, 1, 1}}},
    {"2041 internal SD off", 2041, {{u"InternalSdCard", kOff}}, kReads, 0xC, 0x12, {{0, 0, 1, 1}}},
    {"2041 all-off-dynamic makes no DisablePorts call", 2041,
     {{u"UsbPorts", u"AllOffDynamic"}, {u"InternalUsb", kOff}}, kReads, std::nullopt, 0x6, {{0, 0, 1, 1}}},
    {"2042 reads the attributes and changes nothing", 2042,
     {{u"InternalUsb", kOff}, {u"InternalSdCard", kOff}, {u"RedundantOsState", u"Hidden"},
      {u"RedundantOsLocation", u"InternalUsb"}, {u"UsbPorts", u"AllOffDynamic"}},
     kReadsWithLocation, std::nullopt, std::nullopt, std::nullopt},
    {"2038 changes nothing", 2038, {{u"InternalUsb", kOff}}, kReads, std::nullopt, std::nullopt, std::nullopt},
    {"0 changes nothing", 0, {}, kReads, std::nullopt, std::nullopt, std::nullopt},
    {"2039 without the MC5744 protocol still disables and pulses", 2039, {{u"InternalUsb", kOff}}, kReads, 0x2, 0x3,
     std::nullopt, false},
    {"2041 without the MC5744 protocol still disables and pulses", 2041, {}, kReads, 0xC, 0x2, std::nullopt,
     false},
};

// Builds a row's full event list in the order the service must keep: platform, attributes, port
// mask, pulse, then the MC5744 calls. For 2039 with InternalUsb off the part after the reads is
// "DisablePorts 0x0 0x2 0x2", the low and high writes, "SetPortEnables 0x0 0x0 0x0 0x0" and
// "ApplyConfiguration 0x1".
std::vector<std::string> Expected(const PolicyCase &c) {
  std::vector<std::string> events = {"GetPlatformInfo"};
  events.insert(events.end(), c.reads.begin(), c.reads.end());
  // Tests whether a mask is present, not whether it is non-zero, so a mask of 0 still yields
  // "DisablePorts 0x0 0x0 0x0".
  if (c.mask) {
    events.push_back("DisablePorts 0x0 " + Hex(*c.mask) + " " + Hex(*c.mask));
  }
  // The pulse does not depend on the MC5744 protocol: rows without it still expect both writes.
  if (c.locations) {
    events.push_back(kPulseLow);
    events.push_back(kPulseHigh);
  }
  // The enable words only count once applied, so the two calls are expected together or not at
  // all.
  if (c.enables) {
    std::string set = "SetPortEnables";
    for (uint32_t word : *c.enables) {
      set += " " + Hex(word);
    }
    events.push_back(set);
    events.push_back("ApplyConfiguration 0x1");
  }
  return events;
}

// The two messages of OrvaPlatformUsbDisable, at the error level.
std::string ExpectedMessages(const PolicyCase &c) {
  // No pulse also means no text: for an unlisted platform the UART must stay silent even with
  // error messages switched on.
  if (!c.locations) {
    return "";
  }
  return "OrvaPlatformUsbDisable Locations = " + Hex(*c.locations) + "\n" +
         "OrvaPlatformUsbDisable Locate MC5744 Protocol = " + (c.mc5744 ? "Success" : "Not Found") + "\n";
}

// Drains the UARTs first, then returns everything UART A has collected so far. Callers wanting one
// call's output must cut off the earlier part themselves.
std::string UartText(BootedBoard &board) {
  board.debug().DrainUarts(board.machine());
  return board.debug().uartA->Text();
}

TEST(UsbDisablePolicy, OutcomeByPlatformIdentityAndSetupAttributes) {
  for (const PolicyCase &c : kCases) {
    SCOPED_TRACE(c.name);
    // A new board for each row, so neither a changed register nor an applied port setting can
    // carry over into the next one.
    sbsim::Board spec = PolicyBoard(c.systemId, c.attributes);
    spec.mc5744 = c.mc5744;
    spec.cmos[0x7D] = 0x80;  // error messages only
    BootedBoard board(spec);
    // Length of the text before the call; the comparison below starts there, so start-up output
    // does not count.
    size_t printed = UartText(board).size();
    Outcome outcome = ApplyPolicy(board);
    // Success is expected in every row, also for platforms the policy leaves alone and where the
    // MC5744 protocol is not found.
    EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), outcome.status);
    EXPECT_EQ(Expected(c), outcome.events);
    EXPECT_EQ(ExpectedMessages(c), UartText(board).substr(printed));
    // Holds for pulsed and untouched boards alike: the pulse has to end on the value it began
    // with.
    EXPECT_EQ(kRegister40, board.simulated().boardRegisterFile().Register(0x40));
    // The event list has no timer polls, so a wait without a pulse would go unnoticed there; the
    // port list reveals it.
    if (!c.locations) {
      EXPECT_TRUE(outcome.boardPorts.empty()) << "no board register access and no wait";
    }
    EXPECT_TRUE(board.recorder().faults.empty());
  }
}

// Each failing read is given a text that would match. A service that compared the buffer without
// checking the status would disable ports 0x2 and 0x8 and go on to read the location.
TEST(UsbDisablePolicy, AFailingReadIsIgnoredEvenWithMatchingTextInTheBuffer) {
  BootedBoard board(PolicyBoard(2039, {}));
  sbsim::AttributeRead &attributes = board.siblings().attributes;
  attributes.Fail(u"InternalUsb", EFI_DEVICE_ERROR, kOff);
  attributes.Fail(u"InternalSdCard", EFI_NOT_FOUND, kOff);
  attributes.Fail(u"RedundantOsState", EFI_DEVICE_ERROR, u"Hidden");
  // This read would succeed if it were made, so its absence from the events shows that the failed
  // "Hidden" was not believed.
  attributes.Set(u"RedundantOsLocation", u"InternalUsb");
  attributes.Fail(u"UsbPorts", EFI_DEVICE_ERROR, u"AllOffDynamic");
  Outcome outcome = ApplyPolicy(board);
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), outcome.status);
  // The same events as for 2039 with no attribute set.
  EXPECT_EQ((std::vector<std::string>{"GetPlatformInfo", "read InternalUsb", "read InternalSdCard",
                                      "read RedundantOsState", "read UsbPorts", "DisablePorts 0x0 0x0 0x0",
                                      kPulseLow, kPulseHigh, "SetPortEnables 0x0 0x0 0x0 0x0",
                                      "ApplyConfiguration 0x1"}),
            outcome.events);
}

// The events are those expected before the failing look-up, which shows how far the service got.
struct MissingCase {
  const char *name;
  void (*remove)(sbsim::Board &);
  std::vector<std::string> events;
};

// The cases also fix the order of the look-ups: GetPlatformInfo is not called until both the
// platform and the port control protocols are found, but it has run by the time the attribute
// protocol is missed.
TEST(UsbDisablePolicy, AMissingProtocolReturnsItsLocateStatusAndChangesNothing) {
  const MissingCase cases[] = {
      {"PlatformInfo", [](sbsim::Board &b) { b.systemId.reset(); }, {}},
      {"UsbPortControl", [](sbsim::Board &b) { b.usbPortControl = false; }, {}},
      {"AttributeRead", [](sbsim::Board &b) { b.attributes.reset(); }, {"GetPlatformInfo"}},
  };
  for (const MissingCase &c : cases) {
    SCOPED_TRACE(c.name);
    // On a complete board these settings would disable port mask 0x2, so the zero checked below
    // means something.
    sbsim::Board spec = PolicyBoard(2039, {{u"InternalUsb", kOff}});
    c.remove(spec);
    BootedBoard board(spec);
    Outcome outcome = ApplyPolicy(board);
    EXPECT_EQ(std::optional<EFI_STATUS>(EFI_NOT_FOUND), outcome.status);
    EXPECT_EQ(c.events, outcome.events);
    EXPECT_TRUE(outcome.boardPorts.empty());
    EXPECT_EQ(0u, board.siblings().usbPortControl.DisabledPorts());
  }
}

// The board-register accesses of one pulse: a read-modify-write clearing bit 4,
// timer polls only, a read-modify-write setting it, timer polls only.
TEST(UsbDisablePolicy, ThePulseReadModifyWritesRegister40TwiceAroundTimerPolls) {
  BootedBoard board(PolicyBoard(2039, {}));
  Outcome outcome = ApplyPolicy(board);
  std::vector<sbsim::PortAccess> fileAccesses;
  // Both waits must really poll the timer; the counts themselves are free, as they depend on the
  // time a poll takes.
  size_t pollsBetween = 0, pollsAfter = 0;
  for (const sbsim::PortAccess &access : outcome.boardPorts) {
    // A read-modify-write takes three register-file accesses (index, read, write), so a poll seen
    // after exactly three belongs to the wait in the low phase.
    if (access.port == 0x408) {
      EXPECT_EQ(32, access.width);
      EXPECT_EQ(Direction::Read, access.direction);
      (fileAccesses.size() == 3 ? pollsBetween : pollsAfter)++;
    } else {
      EXPECT_EQ(8, access.width);
      fileAccesses.push_back(access);
    }
  }
  // Has to stop the test when it fails, since the loop below indexes six elements.
  ASSERT_EQ(6u, fileAccesses.size());
  // The index is written anew for the second half, and the value is read back, not remembered:
  // 0x4A comes from the register before bit 4 turns it into 0x5A.
  const std::tuple<uint16_t, Direction, uint32_t> expected[] = {
      {0xE0, Direction::Write, 0x40}, {0xE4, Direction::Read, 0x5A}, {0xE4, Direction::Write, 0x4A},
      {0xE0, Direction::Write, 0x40}, {0xE4, Direction::Read, 0x4A}, {0xE4, Direction::Write, 0x5A},
  };
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(expected[i], std::make_tuple(fileAccesses[i].port, fileAccesses[i].direction, fileAccesses[i].value))
        << "access " << i;
  }
  EXPECT_GT(pollsBetween, 0u);
  EXPECT_GT(pollsAfter, 0u);
  // The last access of the call is the final poll of the high phase: the service
  // does not return before the second wait is over.
  EXPECT_EQ(0x408, outcome.boardPorts.back().port);
}

// Low and high phases each last at least 100 ms of virtual time, and no more
// than a few polls beyond, also when the 24-bit PM timer wraps during a wait.
TEST(UsbDisablePolicy, EachPhaseOfThePulseLasts100MsAlsoAcrossTheTimerWrap) {
  constexpr TimeNs kWrapNs = 4686968875;  // 2^24 ticks at 3579545 Hz
  // Virtual times at which the call begins. The low phase covers roughly the first 100 ms and the
  // high phase the next 100, so starting 50 ms or 150 ms before the wrap puts it in the middle of
  // one or the other. A wait that spans the wrap ends on a lower count than it began with, so
  // elapsed ticks have to be taken modulo 2^24.
  const std::pair<const char *, TimeNs> starts[] = {
      {"no wrap", 1 * sbsim::kNsPerSecond},
      {"wrap in the low phase", kWrapNs - 50 * kNsPerMs},
      {"wrap in the high phase", kWrapNs - 150 * kNsPerMs},
      {"wrap at the low phase's start", kWrapNs - 3 * sbsim::kNsPerUs},
  };
  for (auto [name, start] : starts) {
    SCOPED_TRACE(name);
    BootedBoard board(PolicyBoard(2039, {}));
    TimeNs now = board.machine().clock().Now();
    // Start-up has already used some virtual time and the clock only moves forward, so a start in
    // the past could not be reached. The minimum below keeps the difference from falling under
    // zero.
    ASSERT_LT(now, start + 1);
    board.machine().AdvanceTime(start - std::min(start, now));
    Outcome outcome = ApplyPolicy(board);
    ASSERT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), outcome.status);
    const auto &writes = board.recorder().boardRegisterWrites;
    // The list covers the time since boot, so exactly two writes also means that start-up did not
    // write the register file.
    ASSERT_EQ(2u, writes.size());
    TimeNs low = writes[1].time - writes[0].time;
    // Measured up to the return, so it includes the MC5744 calls made after the wait; the 20 µs
    // allowance has to cover those too.
    TimeNs high = outcome.end - writes[1].time;
    EXPECT_GE(low, 100 * kNsPerMs);
    EXPECT_LT(low, 100 * kNsPerMs + 20 * sbsim::kNsPerUs);
    EXPECT_GE(high, 100 * kNsPerMs);
    EXPECT_LT(high, 100 * kNsPerMs + 20 * sbsim::kNsPerUs);
    EXPECT_GE(outcome.end - outcome.start, 200 * kNsPerMs);
  }
}

// The event lists are compared whole, and the number of port accesses includes the timer polls, so
// the second pulse must also wait as long as the first.
TEST(UsbDisablePolicy, ASecondCallRepeatsTheSameCallsAndPulse) {
  BootedBoard board(PolicyBoard(2040, {{u"UsbPorts", u"AllOffDynamic"}, {u"InternalSdCard", kOff}}));
  Outcome first = ApplyPolicy(board);
  Outcome second = ApplyPolicy(board);
  EXPECT_EQ(first.events, second.events);
  EXPECT_EQ(first.boardPorts.size(), second.boardPorts.size());
  // The attributes are read anew: a change between calls takes effect.
  board.siblings().attributes.Set(u"UsbPorts", u"AllOn");
  // With AllOffDynamic gone, 2040 falls back to enable words of zero. The final check looks at
  // what the sibling last applied, not just at the call made.
  Outcome third = ApplyPolicy(board);
  EXPECT_NE(third.events.end(),
            std::find(third.events.begin(), third.events.end(), "SetPortEnables 0x0 0x0 0x0 0x0"));
  EXPECT_EQ((std::array<uint32_t, 4>{0, 0, 0, 0}), board.siblings().mc5744.AppliedPortEnables());
}

}  // namespace
