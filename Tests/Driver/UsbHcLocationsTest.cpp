// The onboard host controllers' PCI locations: resolution of the list's first two
// device paths to the PCI controllers they run through, what unresolved entries
// and later calls leave in the array, and the memory the look-ups use.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Support/BootedBoard.h"
#include "Support/MessageLog.h"
#include "Support/UsbRecordView.h"

namespace {

using sbtest::BootedBoard;
using Location = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, int>;  // segment, bus, device, function, Present

// Differs from kUnresolved only in the last field. Present set to 1 says that the list reached the
// element, not that a controller was found for it.
const Location kUntouched{0, 0, 0, 0, 0};
const Location kUnresolved{0, 0, 0, 0, 1};
const Location kVatroXhci{0, 0x41, 0, 3, 1};
const Location kTolmXhci{0, 0x42, 0, 4, 1};
const Location kBridge{0, 0, 7, 1, 1};
const Location kSecondSegment{1, 0x80, 0x1F, 7, 1};

// The last node carries device and function, here 0 and 3, but no node carries the bus. The 0x41
// expected in kVatroXhci can therefore only come from asking the controller for its location.
const std::u16string kVatroXhciText = u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)";
const std::u16string kTolmXhciText = u"PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x4)";

// A bridge with one xHCI controller behind it, a second xHCI controller, and one
// in another segment.
sbsim::Board ControllerBoard(std::vector<std::optional<std::u16string>> hostControllers) {
  sbsim::Board board = sbtest::MinimalBoard();
  // Segment, bus, device, function and device path of each controller. The bridge's path is a
  // prefix of the first xHCI controller's, so a look-up has to prefer the longer match.
  board.pciFunctions = {
      {0, 0, 7, 1, u"PciRoot(0x0)/Pci(0x7,0x1)"},
      {0, 0x41, 0, 3, kVatroXhciText},
      {0, 0x42, 0, 4, kTolmXhciText},
      {1, 0x80, 0x1F, 7, u"PciRoot(0x1)/Pci(0x3,0x1)/Pci(0x1F,0x7)"},
  };
  // An element without a value stands for a list entry that has no text.
  board.usbPortTable->hostControllers = std::move(hostControllers);
  return board;
}

// Leaves out Reserved, which only the first test checks.
Location At(const UsbHcLocation &location) {
  return {location.SegmentNumber, location.BusNumber, location.DeviceNumber, location.FunctionNumber,
          location.Present};
}

// Returns the service's own array, the same address on each call, so a pointer kept from an
// earlier call shows what later calls wrote.
UsbHcLocation *Locate(BootedBoard &board) {
  SbServiceProtocol *service = board.Service();
  return *board.Call([&] { return service->GetUsbHcLocations(); });
}

// The third entry would resolve too, so two look-ups instead of three show a limit and not a
// failure.
TEST(UsbHcLocations, ResolvesTheFirstTwoControllersOfTheList) {
  BootedBoard board(ControllerBoard({kVatroXhciText, kTolmXhciText + u"/USB(0x2,0x0)",
                                     u"PciRoot(0x1)/Pci(0x3,0x1)/Pci(0x1F,0x7)"}));
  UsbHcLocation *locations = Locate(board);
  EXPECT_EQ(kVatroXhci, At(locations[0]));
  EXPECT_EQ(kTolmXhci, At(locations[1]));  // a USB node below a controller: the controller's location
  EXPECT_EQ(2u, sbtest::GetLocationCalls(board.recorder()));  // the third element is never looked at
  const auto *reserved = locations[0].Reserved;
  EXPECT_EQ(std::vector<uint8_t>(15, 0), std::vector<uint8_t>(reserved, reserved + 15));
  EXPECT_TRUE(board.recorder().faults.empty());
}

TEST(UsbHcLocations, AnElementThatDoesNotResolveIsPresentWithZeros) {
  struct Case {
    const char *name;
    std::optional<std::u16string> text;
    Location expected;
    // Tells apart entries for which no controller was found, where the count is 0, from those that
    // got as far as asking one.
    size_t getLocationCalls;
  };
  // The board has no function at Pci(0x9,0x0), so the deepest controller on that path is the
  // bridge and its location is the result.
  const std::vector<Case> cases = {
      {"no text", std::nullopt, kUnresolved, 0},
      {"text that does not convert", u"Pci(0x20,0x0)", kUnresolved, 0},
      {"empty text", u"", kUnresolved, 0},
      {"no controller on the path", u"PciRoot(0x5)/Pci(0x1,0x0)", kUnresolved, 0},
      {"below the bridge: the bridge", u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x9,0x0)", kBridge, 1},
      {"another segment", u"PciRoot(0x1)/Pci(0x3,0x1)/Pci(0x1F,0x7)/USB(0x0,0x0)", kSecondSegment, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // With a list of one element, the second array element must keep its initial zeros, Present
    // included.
    BootedBoard board(ControllerBoard({c.text}));
    UsbHcLocation *locations = Locate(board);
    EXPECT_EQ(c.expected, At(locations[0]));
    EXPECT_EQ(kUntouched, At(locations[1]));
    EXPECT_EQ(c.getLocationCalls, sbtest::GetLocationCalls(board.recorder()));
  }
}

// Each call rewrites only the elements its list reaches; Present stays once set.
TEST(UsbHcLocations, ALaterShorterListLeavesTheSecondElementAsItWas) {
  BootedBoard board(ControllerBoard({kVatroXhciText, kTolmXhciText}));
  UsbHcLocation *locations = Locate(board);
  // Without a filled second element the checks for leftovers below would prove nothing.
  ASSERT_EQ(kTolmXhci, At(locations[1]));

  // The new path leads to no controller. Element 0 must lose its old 0x41:0:3 and go to zeros,
  // while element 1, beyond the list's end, keeps its location.
  board.siblings().usbPortTable.SetHostControllers({u"PciRoot(0x9)/Pci(0x0,0x0)"});
  EXPECT_EQ(locations, Locate(board));
  EXPECT_EQ(kUnresolved, At(locations[0]));
  EXPECT_EQ(kTolmXhci, At(locations[1]));

  // An empty list reaches no element, so both stay as the previous call left them.
  board.siblings().usbPortTable.SetHostControllers({});
  EXPECT_EQ(locations, Locate(board));
  EXPECT_EQ(kUnresolved, At(locations[0]));
  EXPECT_EQ(kTolmXhci, At(locations[1]));
}

TEST(UsbHcLocations, RepeatedCallsLeaveNothingAllocated) {
  // One entry resolves and one does not, so both ways through a look-up have to free what they
  // allocate.
  BootedBoard board(ControllerBoard({kVatroXhciText, u"PciRoot(0x5)/Pci(0x1,0x0)"}));
  // Taken after boot, because start-up leaves allocations of its own.
  size_t live = board.machine().pool().Live().size();
  for (int call = 0; call < 3; call++) {
    Locate(board);
  }
  EXPECT_EQ(live, board.machine().pool().Live().size());
  EXPECT_EQ(0u, board.machine().pool().BadFrees());
}

TEST(UsbHcLocations, AConversionWithoutMemoryLeavesItsElementUnresolved) {
  BootedBoard board(ControllerBoard({kVatroXhciText, kTolmXhciText}));
  size_t live = board.machine().pool().Live().size();
  // Added after boot, so it is the first allocation of the call that fails, and only that one.
  board.machine().boot().Faults().Add({.call = "AllocatePool", .nth = 1, .status = EFI_OUT_OF_RESOURCES});
  UsbHcLocation *locations = Locate(board);
  EXPECT_EQ(kUnresolved, At(locations[0]));
  // One failed conversion does not end the loop: the next entry is still resolved.
  EXPECT_EQ(kTolmXhci, At(locations[1]));
  EXPECT_EQ(live, board.machine().pool().Live().size());
}

TEST(UsbHcLocations, WithoutThePortTableProtocolTheArrayIsUntouched) {
  sbsim::Board config = ControllerBoard({});
  config.usbPortTable.reset();
  BootedBoard board(config);
  // The caller gets the array even when the look-up fails, so it needs no check for null but must
  // look at Present.
  UsbHcLocation *locations = Locate(board);
  ASSERT_NE(nullptr, locations);
  EXPECT_EQ(kUntouched, At(locations[0]));
  EXPECT_EQ(kUntouched, At(locations[1]));
  EXPECT_EQ(1u, board.recorder().breakpoints);  // the failed look-up is asserted
}

// The count is that of the whole list, 3 in the first case, although only two lines follow it.
// Unresolved entries are printed as well, as 0x0:0x0:0x0.
TEST(UsbHcLocations, PrintsTheCountAndEachLocationAtTheInformationalLevel) {
  struct Case {
    const char *name;
    uint32_t level;
    std::vector<std::optional<std::u16string>> list;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"three controllers", sbtest::kAllMessageLevels,
       {kVatroXhciText, kTolmXhciText + u"/USB(0x2,0x0)", kVatroXhciText},
       "3 onboard USB Host Controller(s)\n"
       "0 USB Host Controller, B:D:F = 0x41:0x0:0x3\n"
       "1 USB Host Controller, B:D:F = 0x42:0x0:0x4\n"},
      {"unresolved", sbtest::kAllMessageLevels, {std::nullopt, u"PciRoot(0x5)/Pci(0x1,0x0)"},
       "2 onboard USB Host Controller(s)\n"
       "0 USB Host Controller, B:D:F = 0x0:0x0:0x0\n"
       "1 USB Host Controller, B:D:F = 0x0:0x0:0x0\n"},
      {"an empty list", sbtest::kAllMessageLevels, {}, "0 onboard USB Host Controller(s)\n"},
      {"error level only", 0x80000000, {kVatroXhciText}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sbsim::Board config = ControllerBoard(c.list);
    config.debugLevelHob = c.level;
    BootedBoard board(config);
    sbtest::MessageLog log(board.simulated());
    Locate(board);
    // An exact comparison, so any further message printed by the call at that level would fail the
    // case.
    EXPECT_EQ(c.text, log.Take());
  }
}

}  // namespace
