// The USB information record: which port-table entries get a device path and a
// PFA value, the host-controller and fixed paths, the port-table copy, and the
// record's memory across refreshes and failing allocations.
#include <gtest/gtest.h>

#include <optional>
#include <map>
#include <string>
#include <vector>

#include "Support/BootedBoard.h"
#include "Support/MessageLog.h"
#include "Support/UsbRecordView.h"

namespace {

using sbsim::AttributeValue;
using sbsim::UsbPortSpec;
using sbtest::BootedBoard;
using sbtest::PathSlots;
using sbtest::PfaSlots;
using sbtest::UsbRecordView;

// These are the type values of the port-table entries the record can take up. Types 3 and 4 are
// selected whatever the setup says, and each also feeds a field of its own, tolmPortPfa or
// vatroPortPfa. Type 2 is left out when InternalUsb reads exactly "Off".
constexpr uint32_t kInternalUsb = 2, kTolm = 3, kVatro = 4;

// The path comes before the flags here so that most callers can leave the flags out, whereas the
// aggregate below takes them the other way round. A path of nullopt is an entry without text,
// which uses no path slot; an empty string is a text that cannot be converted, and uses up a slot
// that stays null.
UsbPortSpec Port(uint32_t type, uint8_t portNumber, uint16_t controllerPfa, std::optional<std::u16string> path,
                 uint16_t flags = 0) {
  return UsbPortSpec{type, portNumber, controllerPfa, flags, std::move(path)};
}

// The four entries most cases use: the Vatro and Tolm controllers' ports and two
// internal USB ports, with their paths' texts and their PFA values.
const std::u16string kVatroText = u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)/USB(0x1,0x0)";
const std::u16string kTolmText = u"PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x4)/USB(0x2,0x0)";
const std::u16string kInternalAText = u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)";
const std::u16string kInternalBText = u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x4,0x0)";
// The narrow copies are made character by character, which is exact because the texts are plain
// ASCII. They must stay below the wide texts, since namespace-scope objects in one source file are
// initialised in the order of their definitions.
const std::string kVatroPath(kVatroText.begin(), kVatroText.end());
const std::string kTolmPath(kTolmText.begin(), kTolmText.end());
const std::string kInternalAPath(kInternalAText.begin(), kInternalAText.end());
const std::string kInternalBPath(kInternalBText.begin(), kInternalBText.end());
// A PFA value has the controller's 16-bit PFA in its upper half and the port number plus one in
// its lower half: controller 0x4103 with port 1 gives 0x41030002, and 0x0A00 with port 3 gives
// 0x0A000004.
constexpr uint32_t kVatroPfa = 0x41030002, kTolmPfa = 0x42040003, kInternalAPfa = 0x0A000004,
                   kInternalBPfa = 0x0A000005;

// The order matters to the callers: path and PFA slots fill in table order, the failing-allocation
// cases number the conversions by it, and the message test expects the types as 4, 3, 2, 2.
std::vector<UsbPortSpec> FourPorts() {
  return {Port(kVatro, 1, 0x4103, kVatroText), Port(kTolm, 2, 0x4204, kTolmText),
          Port(kInternalUsb, 3, 0x0A00, kInternalAText), Port(kInternalUsb, 4, 0x0A00, kInternalBText)};
}

const std::string kHostController = "PciRoot(0x0)/Pci(0x7,0x1)";  // MinimalBoard's only host controller
// Expected from each refresh that gets past copying the port table, even an empty one, unless the
// conversion of this path itself fails.
const std::string kFixedPath = "PciRoot(0x0)/Pci(0x14,0x3)";

// Leaving out internalUsb adds no attribute, so the "attribute missing" case relies on
// MinimalBoard not defining InternalUsb. MinimalBoard must also supply a port table, because it is
// dereferenced without a test.
sbsim::Board BoardWith(std::vector<UsbPortSpec> ports, std::optional<AttributeValue> internalUsb = std::nullopt) {
  sbsim::Board board = sbtest::MinimalBoard();
  board.usbPortTable->ports = std::move(ports);
  if (internalUsb) {
    (*board.attributes)[u"InternalUsb"] = *internalUsb;
  }
  return board;
}

// Runs one refresh and returns the service's own record, which the next refresh overwrites in
// place. The status is checked with EXPECT because ASSERT needs a function returning void; a wrong
// status is therefore reported and the record is still fetched.
SbUsbInfo *Refresh(BootedBoard &board) {
  SbServiceProtocol *service = board.Service();
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.Call([&] { return service->RefreshUsbInfo(); }));
  return *board.Call([&] { return service->GetUsbInfo(); });
}

UsbRecordView RefreshAndView(BootedBoard &board) { return sbtest::ViewOf(board.machine(), *Refresh(board)); }

// The live allocations by sequence number (which, unlike addresses, are never reused), with their sizes.
std::map<uint64_t, size_t> LiveAllocations(sbsim::Machine &machine) {
  std::map<uint64_t, size_t> live;
  for (const auto &[pointer, allocation] : machine.pool().Live()) {
    live[allocation.sequence] = allocation.size;
  }
  return live;
}

// One port table and InternalUsb setting with the record they should produce. The path and PFA
// lists are independent and may differ in length, since an entry can give a path without a value
// or a value without a path.
struct SelectionCase {
  const char *name;
  std::vector<UsbPortSpec> ports;
  std::optional<AttributeValue> internalUsb;  // nothing: the attribute does not exist
  // Listed in slot order, with kNoPath for a slot that is used up but null; PathSlots brings the
  // list to the form of the record's ten slots.
  std::vector<std::string> paths;
  std::vector<uint32_t> pfa;
  // Zero when no entry of the type gives a value, which includes an entry whose flag 0x8 withholds
  // it.
  uint32_t vatro;
  uint32_t tolm;
  bool withoutAttributeProtocol = false;
};

// Only the exact text "Off" excludes type 2, so a missing, unreadable or differently spelled
// setting keeps the internal ports. In the flag case 0xFFF7 is every bit except 0x8, showing that
// no other flag withholds a value. In the last case port 255 plus one gives 0x0100 in the lower
// half, so the sum must not be cut to eight bits.
TEST(UsbInfoRecord, SelectsEntriesByTypeTheInternalUsbSettingAndTheFlags) {
  const std::vector<std::string> allPaths = {kVatroPath, kTolmPath, kInternalAPath, kInternalBPath};
  const std::vector<uint32_t> allPfa = {kVatroPfa, kTolmPfa, kInternalAPfa, kInternalBPfa};
  const std::vector<SelectionCase> cases = {
      {"InternalUsb Off leaves the internal ports out", FourPorts(), u"Off", {kVatroPath, kTolmPath},
       {kVatroPfa, kTolmPfa}, kVatroPfa, kTolmPfa},
      {"InternalUsb On", FourPorts(), u"On", allPaths, allPfa, kVatroPfa, kTolmPfa},
      {"letter case counts", FourPorts(), u"off", allPaths, allPfa, kVatroPfa, kTolmPfa},
      {"a trailing blank counts", FourPorts(), u"Off ", allPaths, allPfa, kVatroPfa, kTolmPfa},
      {"attribute missing", FourPorts(), std::nullopt, allPaths, allPfa, kVatroPfa, kTolmPfa},
      {"attribute read fails", FourPorts(), EFI_DEVICE_ERROR, allPaths, allPfa, kVatroPfa, kTolmPfa},
      {"no attribute protocol", FourPorts(), std::nullopt, allPaths, allPfa, kVatroPfa, kTolmPfa, true},
      {"flag 0x8 withholds the PFA value, not the path",
       {Port(kVatro, 1, 0x4103, kVatroText, 0x8), Port(kTolm, 2, 0x4204, kTolmText, 0xFFF7)},
       std::nullopt, {kVatroPath, kTolmPath}, {kTolmPfa}, 0, kTolmPfa},
      {"no text: a PFA value but no path", {Port(kTolm, 2, 0x4204, std::nullopt)}, std::nullopt, {}, {kTolmPfa}, 0,
       kTolmPfa},
      {"an empty or unconvertible text takes a null slot",
       {Port(kInternalUsb, 3, 0x0A00, u""), Port(kTolm, 2, 0x4204, u"Pci(0x20,0x0)"),
        Port(kVatro, 1, 0x4103, kVatroText)},
       u"On",
       {sbtest::kNoPath, sbtest::kNoPath, kVatroPath},
       {kInternalAPfa, kTolmPfa, kVatroPfa},
       kVatroPfa,
       kTolmPfa},
      {"types 0, 1 and 5 are never selected",
       {Port(0, 1, 0x4103, kVatroText), Port(1, 1, 0x4103, kVatroText), Port(5, 1, 0x4103, kVatroText)},
       std::nullopt, {}, {}, 0, 0},
      {"the last of two Vatro entries is VatroPortPfa",
       {Port(kVatro, 1, 0x4103, kVatroText), Port(kVatro, 6, 0x4103, std::nullopt)}, std::nullopt, {kVatroPath},
       {kVatroPfa, 0x41030007}, 0x41030007, 0},
      {"the widest controller and port numbers", {Port(kTolm, 255, 0xFFFF, std::nullopt)}, std::nullopt, {},
       {0xFFFF0100}, 0, 0xFFFF0100},
  };
  for (const SelectionCase &c : cases) {
    SCOPED_TRACE(c.name);
    sbsim::Board config = BoardWith(c.ports, c.internalUsb);
    if (c.withoutAttributeProtocol) {
      // The protocol has to be taken away before the board is built from this configuration.
      config.attributes.reset();
    }
    BootedBoard board(config);
    UsbRecordView view = RefreshAndView(board);
    // The count is that of the whole table, not of the selected entries: types 0, 1 and 5 give a
    // count of 3 with no path and no value.
    EXPECT_EQ(c.ports.size(), view.portCount);
    EXPECT_EQ(PathSlots(c.paths), view.portPaths);
    EXPECT_EQ(PfaSlots(c.pfa), view.portPfa);
    EXPECT_EQ(c.vatro, view.vatroPortPfa);
    EXPECT_EQ(c.tolm, view.tolmPortPfa);
    EXPECT_EQ(kHostController, view.hc0);
    EXPECT_EQ(sbtest::kNoPath, view.hc1);
    EXPECT_EQ(kFixedPath, view.fixed);
    EXPECT_TRUE(view.reservedZero);
    EXPECT_TRUE(board.recorder().faults.empty());
  }
}

// The setup attribute is read afresh by the path step and by the value step.
TEST(UsbInfoRecord, ReadsInternalUsbOnceForThePathsAndOnceForTheValues) {
  BootedBoard board(BoardWith(FourPorts(), u"Off"));
  Refresh(board);
  size_t reads = 0;
  // The recorder lists calls to all sibling services together, so the attribute reads are picked
  // out by name. The table has two internal entries, yet two reads in all are expected: one for
  // each step, not one for each entry.
  for (const sbsim::SiblingCall &call : board.recorder().siblingCalls) {
    if (call.operation == "GetAttribute") {
      reads++;
      EXPECT_EQ("InternalUsb", call.text);
      EXPECT_EQ((std::vector<uint64_t>{0, 62}), call.args);  // reserved argument 0, size 62
    }
  }
  EXPECT_EQ(2u, reads);
}

// Ten paths at most; the PFA list stops at ten values too, so that its eleventh
// slot is always the 0 that ends it. The walk for VatroPortPfa and TolmPortPfa
// goes on to the end of the table.
TEST(UsbInfoRecord, TwelveEntriesGiveTenPathsTenValuesAndTheLastVatroAndTolm) {
  std::vector<UsbPortSpec> ports;
  std::vector<std::string> paths;
  std::vector<uint32_t> pfa;
  for (uint8_t port = 1; port <= 12; port++) {
    std::u16string text =
        u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)/USB(0x" + std::u16string(1, u"0123456789ABC"[port]) + u",0x0)";
    // Entries 11 and 12 lie beyond the ten slots and have different types, so the two single
    // fields can show them only if the value walk continues after the list is full. Port 12 gives
    // 0x41030000 + 13 = 0x4103000D.
    ports.push_back(Port(port == 11 ? kTolm : kVatro, port, 0x4103, text));
    if (port <= 10) {
      paths.emplace_back(text.begin(), text.end());
      pfa.push_back(0x41030000u + port + 1);
    }
  }
  BootedBoard board(BoardWith(ports));
  UsbRecordView view = RefreshAndView(board);
  EXPECT_EQ(12u, view.portCount);
  // Compared without PathSlots because ten paths fill the slots exactly.
  EXPECT_EQ(paths, view.portPaths);
  EXPECT_EQ(PfaSlots(pfa), view.portPfa);
  EXPECT_EQ(0u, view.portPfa[10]);
  EXPECT_EQ(0x4103000Du, view.vatroPortPfa);  // the twelfth entry's
  EXPECT_EQ(0x4103000Cu, view.tolmPortPfa);   // the eleventh entry's
}

TEST(UsbInfoRecord, TakesTheFirstTwoHostControllers) {
  const std::u16string first = u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)";
  const std::u16string second = u"PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x4)";
  const std::u16string third = u"PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x5)";
  struct Case {
    // A nullopt element is a list entry without a path. It leaves its own slot null, and the
    // second controller stays in hc1 instead of moving up.
    std::vector<std::optional<std::u16string>> list;
    std::string hc0, hc1;
  };
  const std::vector<Case> cases = {
      // The first element is read whatever the count: past a list that breaks
      // the contract by being empty, the simulated table holds one more entry.
      {{}, "PciRoot(0xFF)/Pci(0x1F,0x7)", sbtest::kNoPath},
      {{first}, "PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)", sbtest::kNoPath},
      {{first, second}, "PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)", "PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x4)"},
      {{first, second, third}, "PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)", "PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x4)"},
      {{std::nullopt, second}, sbtest::kNoPath, "PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x4)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list.size());
    sbsim::Board config = BoardWith(FourPorts());
    config.usbPortTable->hostControllers = c.list;
    BootedBoard board(config);
    UsbRecordView view = RefreshAndView(board);
    EXPECT_EQ(c.hc0, view.hc0);
    EXPECT_EQ(c.hc1, view.hc1);
    EXPECT_EQ(kFixedPath, view.fixed);
  }
}

// An empty table differs from a missing one: with no table the refresh stops after the count,
// while with zero entries it runs to the end.
TEST(UsbInfoRecord, AnEmptyPortTableStillGetsTheControllerAndFixedPaths) {
  BootedBoard board(BoardWith({}));
  UsbRecordView view = RefreshAndView(board);
  EXPECT_EQ(0u, view.portCount);
  EXPECT_EQ(PathSlots({}), view.portPaths);
  EXPECT_EQ(PfaSlots({}), view.portPfa);
  EXPECT_EQ(kHostController, view.hc0);
  EXPECT_EQ(kFixedPath, view.fixed);
}

// What the refresh leaves when it cannot build past the port count: the count,
// zeros, and nothing allocated.
TEST(UsbInfoRecord, WithoutAPortTableOrItsCopyOnlyTheCountIsKept) {
  struct Case {
    const char *name;
    bool noTable;
    bool failCopy;
  };
  for (const Case &c : {Case{"no table", true, false}, Case{"the copy's allocation fails", false, true}}) {
    SCOPED_TRACE(c.name);
    BootedBoard board(BoardWith(FourPorts()));
    board.siblings().usbPortTable.SetNoTable(c.noTable);
    // Taken after boot, so that a difference at the end can come only from the refresh.
    std::map<uint64_t, size_t> before = LiveAllocations(board.machine());
    if (c.failCopy) {
      // Added after boot, so the first allocation it counts is the refresh's first, the copy of
      // the port table.
      board.machine().boot().Faults().Add({.call = "AllocatePool", .nth = 1, .status = EFI_OUT_OF_RESOURCES});
    }
    UsbRecordView view = RefreshAndView(board);
    // The count is obtained separately from the table, so it is still four when the table or its
    // copy is missing.
    EXPECT_EQ(4u, view.portCount);
    EXPECT_EQ(PathSlots({}), view.portPaths);
    EXPECT_EQ(PfaSlots({}), view.portPfa);
    EXPECT_EQ(0u, view.vatroPortPfa);
    EXPECT_EQ(0u, view.tolmPortPfa);
    EXPECT_EQ(sbtest::kNoPath, view.hc0);
    EXPECT_EQ(sbtest::kNoPath, view.fixed);
    EXPECT_EQ(before, LiveAllocations(board.machine()));
    // The refresh must give up before it asks for the host controllers, not merely drop their
    // paths.
    for (const sbsim::SiblingCall &call : board.recorder().siblingCalls) {
      EXPECT_NE("GetHostControllerList", call.operation);
    }
  }
}

// A conversion that runs out of memory leaves its slot null; the rest is built.
TEST(UsbInfoRecord, AFailedConversionLeavesOnlyItsOwnSlotNull) {
  struct Case {
    uint64_t failing;  // the refresh's allocations: 1 the copy, 2-5 the port paths, 6 fixed, 7 host controller
    std::vector<std::string> paths;
    std::string fixed, hc0;
  };
  // Each fault hits one allocation only, so the later ones succeed: when the fixed path fails at
  // 6, the host controller's conversion at 7 still fills hc0.
  const std::vector<Case> cases = {
      {2, {sbtest::kNoPath, kTolmPath, kInternalAPath, kInternalBPath}, kFixedPath, kHostController},
      {5, {kVatroPath, kTolmPath, kInternalAPath, sbtest::kNoPath}, kFixedPath, kHostController},
      {6, {kVatroPath, kTolmPath, kInternalAPath, kInternalBPath}, sbtest::kNoPath, kHostController},
      {7, {kVatroPath, kTolmPath, kInternalAPath, kInternalBPath}, kFixedPath, sbtest::kNoPath},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failing);
    // "On" keeps all four entries selected, which the allocation numbers depend on. With "Off"
    // only two port paths would be converted, and the fixed path would be allocation 4 instead of
    // 6.
    BootedBoard board(BoardWith(FourPorts(), u"On"));
    board.machine().boot().Faults().Add({.call = "AllocatePool", .nth = c.failing, .status = EFI_OUT_OF_RESOURCES});
    UsbRecordView view = RefreshAndView(board);
    EXPECT_EQ(PathSlots(c.paths), view.portPaths);
    // The values need no allocation of their own, so a failed path conversion does not remove the
    // entry's PFA value.
    EXPECT_EQ(PfaSlots({kVatroPfa, kTolmPfa, kInternalAPfa, kInternalBPfa}), view.portPfa);
    EXPECT_EQ(c.fixed, view.fixed);
    EXPECT_EQ(c.hc0, view.hc0);
  }
}

// Paths a caller took from an earlier refresh stay valid; the earlier copy of
// the port table is the one allocation a refresh gives back.
TEST(UsbInfoRecord, ARefreshRebuildsTheContentInNewPathsAndFreesOnlyTheOldCopy) {
  BootedBoard board(BoardWith(FourPorts(), u"On"));
  SbUsbInfo *info = Refresh(board);
  // The view has to be taken before the second refresh, which rewrites the same record.
  UsbRecordView first = sbtest::ViewOf(board.machine(), *info);
  std::map<uint64_t, size_t> before = LiveAllocations(board.machine());

  EXPECT_EQ(info, Refresh(board));
  UsbRecordView second = sbtest::ViewOf(board.machine(), *info);
  EXPECT_EQ(first.portPaths, second.portPaths);
  EXPECT_EQ(first.portPfa, second.portPfa);
  EXPECT_EQ(first.fixed, second.fixed);
  EXPECT_EQ(first.hc0, second.hc0);

  std::map<uint64_t, size_t> after = LiveAllocations(board.machine());
  std::vector<size_t> freed, added;
  // Comparing by sequence number tells a new block from an old one even if the pool hands out the
  // same address again.
  for (const auto &[sequence, size] : before) {
    if (!after.count(sequence)) {
      freed.push_back(size);
    }
  }
  for (const auto &[sequence, size] : after) {
    if (!before.count(sequence)) {
      added.push_back(size);
    }
  }
  // The size identifies the freed block as the old copy of four entries. The first refresh's six
  // paths stay allocated, so each further refresh of this board adds six live blocks net.
  EXPECT_EQ(std::vector<size_t>{4 * sizeof(UsbPortEntry)}, freed);
  EXPECT_EQ(7u, added.size());  // four port paths, the fixed path, one host controller's, the new copy
  EXPECT_EQ(0u, board.machine().pool().BadFrees());
}

TEST(UsbInfoRecord, AFailingPortCountIsAssertedAndTheRefreshGoesOn) {
  BootedBoard board(BoardWith(FourPorts()));
  board.siblings().usbPortTable.SetPortCountStatus(EFI_DEVICE_ERROR);
  UsbRecordView view = RefreshAndView(board);
  // The failing status raises one assertion, which reaches the breakpoint once and then returns.
  // The count is then 0, so the four entries in the table are ignored and the result is that of an
  // empty table.
  EXPECT_EQ(1u, board.recorder().breakpoints);
  EXPECT_EQ(0u, view.portCount);
  EXPECT_EQ(PathSlots({}), view.portPaths);
  EXPECT_EQ(kFixedPath, view.fixed);
  EXPECT_EQ(kHostController, view.hc0);
}

TEST(UsbInfoRecord, WithoutThePortTableProtocolTheRecordStaysZero) {
  sbsim::Board config = BoardWith(FourPorts());
  config.usbPortTable.reset();
  BootedBoard board(config);
  SbUsbInfo *info = Refresh(board);
  const auto *bytes = reinterpret_cast<const uint8_t *>(info);
  // The raw bytes are compared instead of a view, so that a stray write anywhere in the 296 bytes
  // shows up.
  EXPECT_EQ(std::vector<uint8_t>(296, 0), std::vector<uint8_t>(bytes, bytes + 296));
  EXPECT_EQ(1u, board.recorder().breakpoints);
  EXPECT_TRUE(board.recorder().faults.empty());
}

// Builds the expected lines in walk order; {4, 3} gives " USB Type = 4" and " USB Type = 3", each
// ended by a newline.
std::string TypeLines(const std::vector<int> &types) {
  std::string lines;
  for (int type : types) {
    lines += " USB Type = " + std::to_string(type) + "\n";
  }
  return lines;
}

// Every entry examined is printed, whatever its type; the count comes first.
TEST(UsbInfoRecord, PrintsTheCountAndTheTypeOfEveryEntryExamined) {
  // All twelve entries have a text, so the tenth fills the last path slot and ends the path walk:
  // the count printed is 12 but only ten type lines follow. The value walk, which goes on to the
  // end of the table, prints nothing.
  std::vector<UsbPortSpec> twelve(12, Port(kVatro, 1, 0x4103, kVatroText));
  struct Case {
    const char *name;
    std::vector<UsbPortSpec> ports;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"four entries", FourPorts(), "OrvaUsbSetupUsbDevicePathForUefiMode Count = 4\n" + TypeLines({4, 3, 2, 2})},
      {"types never selected",
       {Port(0, 1, 0x4103, kVatroText), Port(1, 1, 0x4103, std::nullopt), Port(5, 1, 0x4103, kVatroText)},
       "OrvaUsbSetupUsbDevicePathForUefiMode Count = 3\n" + TypeLines({0, 1, 5})},
      {"the tenth path ends the walk", twelve,
       "OrvaUsbSetupUsbDevicePathForUefiMode Count = 12\n" + TypeLines(std::vector<int>(10, 4))},
      {"an empty table", {}, "OrvaUsbSetupUsbDevicePathForUefiMode Count = 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // With "Off" the two internal entries of the first case are not selected, yet their type lines
    // are still expected.
    sbsim::Board config = BoardWith(c.ports, u"Off");
    config.debugLevelHob = sbtest::kAllMessageLevels;
    BootedBoard board(config);
    // Opened after boot, because the comparison below is exact and allows only the refresh's own
    // messages.
    sbtest::MessageLog log(board.simulated());
    Refresh(board);
    EXPECT_EQ(c.text, log.Take());
  }
}

TEST(UsbInfoRecord, TheMessagesAreErrorLevelAndNoTableMeansNoMessage) {
  struct Case {
    const char *name;
    // Used as the board's debug level: the messages appear when it includes the error bit
    // 0x80000000, and the informational bit alone lets none through.
    uint32_t level;
    bool noTable;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"error level only", 0x80000000, false, "OrvaUsbSetupUsbDevicePathForUefiMode Count = 1\n USB Type = 3\n"},
      {"informational level only", 0x40, false, ""},
      {"no table", sbtest::kAllMessageLevels, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sbsim::Board config = BoardWith({Port(kTolm, 2, 0x4204, kTolmText)});
    config.debugLevelHob = c.level;
    BootedBoard board(config);
    board.siblings().usbPortTable.SetNoTable(c.noTable);
    sbtest::MessageLog log(board.simulated());
    Refresh(board);
    EXPECT_EQ(c.text, log.Take());
  }
}

TEST(UsbInfoRecord, AFailingPortCountIsReportedWithItsStatus) {
  sbsim::Board config = BoardWith({});
  config.debugLevelHob = sbtest::kAllMessageLevels;
  BootedBoard board(config);
  board.siblings().usbPortTable.SetPortCountStatus(EFI_DEVICE_ERROR);
  sbtest::MessageLog log(board.simulated());
  Refresh(board);
  std::string text = log.Take();
  const std::string status = "\nASSERT_EFI_ERROR (Status = Device Error)\n";
  // The text stops at the bracket so that the test does not depend on the source line number
  // printed next; the part after the number is looked for separately below.
  const std::string assertion = "ASSERT AmdNaplesModulePkg\\Features\\SbServiceProtocolDxe\\SbServiceProtocolDxe(";
  // ASSERT is needed here: substr below throws if its start lies past the end of the text, and a
  // matching prefix proves that the text is long enough.
  ASSERT_EQ(status, text.substr(0, status.size()));
  EXPECT_EQ(assertion, text.substr(status.size(), assertion.size()));
  EXPECT_NE(std::string::npos, text.find("): !EFI_ERROR (Status)\n"));
  EXPECT_NE(std::string::npos, text.find("OrvaUsbSetupUsbDevicePathForUefiMode Count = 0\n"));  // the refresh went on
}

}  // namespace
