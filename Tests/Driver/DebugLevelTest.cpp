// The debug message level: its sources (fixed build level, level HOB, fallback,
// CMOS), the walk of the HOB list, the TPL probe, and the debug-mask protocol.
#include <gtest/gtest.h>

#include "Support/BootedBoard.h"
#include "HostImage/HostImage.h"
#include "Support/DebugOutput.h"
#include <Protocol/DebugMask.h>

namespace {

using sbsim::HobListBuilder;
using sbtest::BootedBoard;
using sbtest::ImagePath;
using sbtest::MinimalBoard;

const EFI_GUID kDebugMaskGuid = EFI_DEBUG_MASK_PROTOCOL_GUID;

EFI_DEBUG_MASK_PROTOCOL *DebugMask(BootedBoard &board) {
  return static_cast<EFI_DEBUG_MASK_PROTOCOL *>(board.machine().boot().Find(kDebugMaskGuid));
}

UINTN CurrentMask(BootedBoard &board) {
  EFI_DEBUG_MASK_PROTOCOL *mask = DebugMask(board);
  UINTN value = ~UINTN{0};
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.Call([&] { return mask->GetDebugMask(mask, &value); }));
  return value;
}

// The CMOS indexes of the level bytes the driver selected, in order, from `from` on.
std::vector<uint8_t> LevelBytesRead(BootedBoard &board, size_t from = 0) {
  std::vector<uint8_t> indexes;
  for (const auto &access : sbtest::PortOps(board.recorder(), from, 0x70, 0x70)) {
    uint8_t index = access.value & 0x7F;
    if (access.direction == sbsim::Direction::Write && index >= 0x7A && index <= 0x7D) {
      indexes.push_back(index);
    }
  }
  return indexes;
}

const std::vector<uint8_t> kAllLevelBytes = {0x7A, 0x7B, 0x7C, 0x7D};

sbsim::Board WithCmos(std::map<uint8_t, uint8_t> cmos) {
  sbsim::Board board = MinimalBoard();
  board.cmos = std::move(cmos);
  return board;
}

struct LevelCase {
  const char *name;
  std::map<uint8_t, uint8_t> cmos;
  std::vector<uint8_t> hobList;
  uint32_t level;
  bool cmosRead;
};

class LevelSource : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelSource, SettlesDuringTheConstructor) {
  const LevelCase &c = GetParam();
  BootedBoard board(WithCmos(c.cmos), ImagePath(),
                    [&](sbsim::SimulatedBoard &simulated) { simulated.debug().hobList->SetBytes(c.hobList); });
  ASSERT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.EntryStatus());
  EXPECT_EQ(c.level, CurrentMask(board));
  EXPECT_EQ(c.cmosRead ? kAllLevelBytes : std::vector<uint8_t>{}, LevelBytesRead(board));
}

const std::map<uint8_t, uint8_t> kCmosInfo = {{0x7A, 0x40}};

std::vector<uint8_t> Header(uint16_t type, uint16_t length) {
  return {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(length),
          static_cast<uint8_t>(length >> 8), 0, 0, 0, 0};
}

// A GUID-extension HOB of 16 bytes whose name position, read on into the next
// HOB, spells the level HOB's name, followed by a level: the name's second half
// is that next HOB's header (type 0x01B1, length 0x3EF3).
std::vector<uint8_t> LevelHobOfSixteenBytes() {
  const auto *name = reinterpret_cast<const uint8_t *>(&sbsim::kDebugLevelHobGuid);
  std::vector<uint8_t> bytes = Header(EFI_HOB_TYPE_GUID_EXTENSION, 16);
  bytes.insert(bytes.end(), name, name + sizeof(EFI_GUID));
  bytes.insert(bytes.end(), {0x77, 0, 0, 0});
  bytes.resize(16 + 0x3EF3, 0);
  return HobListBuilder().Raw(bytes).End().Bytes();
}

// A level-named HOB of 26 bytes, two short of its four data bytes, right before
// the end HOB.
std::vector<uint8_t> LevelHobOfTwentySixBytes() {
  std::vector<uint8_t> list = Header(EFI_HOB_TYPE_GUID_EXTENSION, 26);
  const auto *name = reinterpret_cast<const uint8_t *>(&sbsim::kDebugLevelHobGuid);
  list.insert(list.end(), name, name + sizeof(EFI_GUID));
  list.insert(list.end(), {0x77, 0x77});
  std::vector<uint8_t> end = Header(EFI_HOB_TYPE_END_OF_HOB_LIST, 8);
  list.insert(list.end(), end.begin(), end.end());
  return list;
}

// A GUID-extension HOB of length 4, whose reserved half of the header is the
// end HOB's start: the list is 12 bytes long. The level HOB's name and a level
// follow in memory, past the end of the list.
std::vector<uint8_t> LevelNameAfterTheEnd() {
  std::vector<uint8_t> list = {EFI_HOB_TYPE_GUID_EXTENSION, 0, 4, 0, 0xFF, 0xFF, 8, 0};
  const auto *name = reinterpret_cast<const uint8_t *>(&sbsim::kDebugLevelHobGuid);
  list.insert(list.end(), name, name + sizeof(EFI_GUID));
  list.insert(list.end(), {0x77, 0, 0, 0});
  return list;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelSource,
    testing::Values(
        LevelCase{"CmosErrorOnly", {{0x7D, 0x80}}, HobListBuilder::BoardList(std::nullopt), 0x80000000, true},
        LevelCase{"CmosInfoOnly", kCmosInfo, HobListBuilder::BoardList(std::nullopt), 0x40, true},
        LevelCase{"CmosAllBytes", {{0x7A, 0x78}, {0x7B, 0x56}, {0x7C, 0x34}, {0x7D, 0x12}},
                  HobListBuilder().End().Bytes(), 0x12345678, true},
        LevelCase{"LevelHob", kCmosInfo, HobListBuilder::BoardList(0x80000040), 0x80000040, false},
        LevelCase{"LevelHobOfZero", kCmosInfo, HobListBuilder::BoardList(0), 0, false},
        LevelCase{"FirstOfTwoLevelHobs", kCmosInfo, HobListBuilder().DebugLevel(0x11).DebugLevel(0x22).End().Bytes(),
                  0x11, false},
        LevelCase{"LevelGuidOnAnotherType", kCmosInfo,
                  HobListBuilder()
                      .Guid(sbsim::kDebugLevelHobGuid, {0x33, 0, 0, 0}, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR)
                      .DebugLevel(0x44)
                      .End()
                      .Bytes(),
                  0x44, false},
        // A HOB of length 0 ends the walk instead of being revisited for ever.
        LevelCase{"ZeroLengthHobEndsTheWalk", kCmosInfo,
                  HobListBuilder().Handoff().Raw(Header(EFI_HOB_TYPE_CPU, 0)).DebugLevel(0x55).End().Bytes(), 0x40,
                  true},
        // The level HOB's length is not examined: its name and level are read on
        // into the HOBs after it, here the end HOB's first two bytes.
        LevelCase{"LevelHobShortOfItsData", kCmosInfo, LevelHobOfTwentySixBytes(), 0xFFFF7777, false},
        LevelCase{"LevelHobShortOfItsName", kCmosInfo, LevelHobOfSixteenBytes(), 0x77, false},
        // What lies past the end HOB is not the list's: nothing there is read as a name.
        LevelCase{"LevelNamePastTheEndOfTheList", kCmosInfo, LevelNameAfterTheEnd(), 0x40, true},
        // Lengths that are not multiples of 8 leave the next header unaligned.
        LevelCase{"UnalignedHeaders", kCmosInfo,
                  HobListBuilder().Generic(EFI_HOB_TYPE_MEMORY_POOL, 13).Generic(EFI_HOB_TYPE_CPU, 11).DebugLevel(0x66)
                      .End()
                      .Bytes(),
                  0x66, false}),
    [](const testing::TestParamInfo<LevelCase> &info) { return info.param.name; });

struct TableCase {
  const char *name;
  const char *image;
  bool hobListListed;
  uint32_t level;
  bool cmosRead;
};

class ConfigurationTable : public testing::TestWithParam<TableCase> {};

// CMOS 0x7A holds 0x01; the fallback variant's level is 0x40, the fixed one's 0x80000040.
TEST_P(ConfigurationTable, Chooses) {
  const TableCase &c = GetParam();
  sbsim::Board spec = WithCmos({{0x7A, 0x01}});
  spec.debugLevelHob = c.image == std::string("DebugProbeFixedLevel.so") ? std::optional<uint32_t>(0x22) : std::nullopt;
  BootedBoard board(spec, ImagePath(c.image), [&](sbsim::SimulatedBoard &simulated) {
    if (!c.hobListListed) {
      simulated.debug().hobList->Withdraw();
    }
  });
  EXPECT_EQ(c.level, CurrentMask(board));
  EXPECT_EQ(c.cmosRead ? kAllLevelBytes : std::vector<uint8_t>{}, LevelBytesRead(board));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationTable,
    testing::Values(TableCase{"NoEntriesNoFallback", "DebugProbe.so", false, 0x01, true},
                    TableCase{"NoEntriesFallback", "DebugProbeFallback.so", false, 0x40, false},
                    TableCase{"HobListWithoutLevelIgnoresFallback", "DebugProbeFallback.so", true, 0x01, true},
                    TableCase{"FixedLevelConsultsNothing", "DebugProbeFixedLevel.so", true, 0x80000040, false}),
    [](const testing::TestParamInfo<TableCase> &info) { return info.param.name; });

UINT32 QueryAt(BootedBoard &board, EFI_TPL tpl) {
  sbsim::BootServices &boot = board.machine().boot();
  EFI_TPL old = boot.RaiseTpl(tpl);
  UINT32 level = *board.Call([&] { return sbtest::Probe(board).GetDebugPrintErrorLevel(); });
  boot.RestoreTpl(old);
  return level;
}

// Started above TPL_CALLBACK the constructor's own query cannot settle the level.
BootedBoard BootedAtNotify() {
  return BootedBoard(WithCmos(kCmosInfo), ImagePath("DebugProbe.so"),
                     [](sbsim::SimulatedBoard &simulated) { simulated.machine().boot().RaiseTpl(TPL_NOTIFY); });
}

// Lowering the TPL after such a boot runs the driver's pending trigger
// notification at TPL_CALLBACK, whose message makes the first query there.
TEST(DebugLevel, AQueryAboveCallbackLeavesTheCmosReadToTheNextOneBelow) {
  BootedBoard board = BootedAtNotify();
  EXPECT_TRUE(LevelBytesRead(board).empty());
  EXPECT_EQ(0u, QueryAt(board, TPL_NOTIFY));
  EXPECT_TRUE(LevelBytesRead(board).empty());
  board.Call([&] { board.machine().boot().RestoreTpl(TPL_APPLICATION); });
  EXPECT_EQ(kAllLevelBytes, LevelBytesRead(board));
  EXPECT_EQ(0x40u, QueryAt(board, TPL_CALLBACK));
  EXPECT_EQ(kAllLevelBytes, LevelBytesRead(board));
  EXPECT_EQ(0x40u, QueryAt(board, TPL_APPLICATION));
  EXPECT_EQ(kAllLevelBytes, LevelBytesRead(board));
}

TEST(DebugLevel, ALevelSetWhileOpenIsKeptByTheLookupInsteadOfTheCmos) {
  BootedBoard board = BootedAtNotify();
  EFI_DEBUG_MASK_PROTOCOL *mask = DebugMask(board);
  board.Call([&] { return mask->SetDebugMask(mask, 0x80000000); });
  board.Call([&] { board.machine().boot().RestoreTpl(TPL_APPLICATION); });
  EXPECT_EQ(0x80000000u, QueryAt(board, TPL_APPLICATION));
  EXPECT_TRUE(LevelBytesRead(board).empty());
}

TEST(DebugMaskProtocol, ReadsAndReplacesTheLowThirtyTwoBitsOfTheLevel) {
  BootedBoard board(MinimalBoard());
  EFI_DEBUG_MASK_PROTOCOL *mask = DebugMask(board);
  ASSERT_NE(nullptr, mask);
  EXPECT_EQ(0x10000, mask->Revision);
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_INVALID_PARAMETER),
            board.Call([&] { return mask->GetDebugMask(mask, nullptr); }));
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS),
            board.Call([&] { return mask->SetDebugMask(nullptr, 0xABCD000080000040ull); }));
  EXPECT_EQ(0x80000040u, CurrentMask(board));
}

// The constructor's failing installation is reported by the start-up sequence;
// the level is set up all the same, and the driver starts.
TEST(DebugMaskProtocol, AFailedInstallationIsReportedAndTheLevelIsStillSetUp) {
  sbsim::Board spec = WithCmos({{0x7D, 0x80}});
  spec.faults.failInstall[sbsim::GuidText(kDebugMaskGuid)] = EFI_OUT_OF_RESOURCES;
  // The report comes before the serial step: UARTs that are up already carry it.
  spec.uart3Active = spec.uart2Active = true;
  spec.uarts[0x3F8] = spec.uarts[0x2F8] = {.lcr = 0x03, .divisor = 1, .fifo = true};
  BootedBoard board(spec);
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.EntryStatus());
  EXPECT_EQ(nullptr, DebugMask(board));
  EXPECT_NE(nullptr, board.Service());
  EXPECT_EQ(kAllLevelBytes, LevelBytesRead(board));
  EXPECT_EQ(1u, board.recorder().breakpoints);
  std::string wire = sbtest::Wire(board, 0x3F8);
  EXPECT_EQ(0u, wire.find("\nASSERT_EFI_ERROR (Status = Out of Resources)\nASSERT ")) << wire;
  EXPECT_NE(std::string::npos, wire.find("!EFI_ERROR (Status)")) << wire;
}

// Before the constructor has run the fixed build level is the answer, and nothing is read.
TEST(DebugLevel, AQueryBeforeTheConstructorReturnsTheFixedLevel) {
  for (const auto &[image, level] : {std::pair{"DebugProbe.so", 0u}, std::pair{"DebugProbeFixedLevel.so", 0x80000040u}}) {
    sbsim::Machine machine;
    sbsim::HostImage loaded(ImagePath(image));
    const auto *probe = static_cast<const DebugProbe *>(loaded.Symbol(DEBUG_PROBE_SYMBOL));
    ASSERT_NE(nullptr, probe) << loaded.Error();
    EXPECT_EQ(std::optional<UINT32>(level), machine.Call([&] { return probe->GetDebugPrintErrorLevel(); })) << image;
    EXPECT_TRUE(machine.recorder().ports.empty());
  }
}

}  // namespace
