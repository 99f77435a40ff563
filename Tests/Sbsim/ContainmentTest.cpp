// Drivers that misbehave: each misdeed becomes a recorded fault of its kind,
// the run ends with exit status 1 and a report, and sbsim itself goes on.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "BoardFiles/BoardFile.h"
#include "Command/Cli.h"
#include "Report/Report.h"
#include "Command/Run.h"
#include "Board/SimulatedBoard.h"
#include <Protocol/DebugMask.h>

namespace {

using sbsim::FaultKind;

std::string Image(const std::string &name) { return std::string(SB_IMAGE_DIR) + "/" + name + ".so"; }

struct Misdeed {
  const char *image;
  FaultKind kind;
  bool nullPage;  // the fault's address lies in the first page (a null dereference)
  // On the firmware image, when it differs: a byte access where nothing is
  // mapped goes to the machine, as a memory-mapped access.
  std::optional<FaultKind> firmwareKind = std::nullopt;
  EFI_STATUS entry = EFI_SUCCESS;  // what the entry returns when it is not stopped
  bool alone = true;               // no other fault is recorded (a loop of bad calls records each)
  std::optional<sbsim::Service> call = std::nullopt;  // a service the script calls after the entry
};

// The tables the host owns, as a machine makes them: the image may read them
// and never write them, whichever way it tries.
void ExpectHostTablesIntact(sbsim::Machine &machine) {
  sbsim::Machine fresh;
  EXPECT_EQ(0, std::memcmp(fresh.systemTable()->BootServices, machine.systemTable()->BootServices,
                           sizeof(EFI_BOOT_SERVICES)));
  EXPECT_EQ(0, std::memcmp(fresh.systemTable()->RuntimeServices, machine.systemTable()->RuntimeServices,
                           sizeof(EFI_RUNTIME_SERVICES)));
  EXPECT_EQ(0, std::memcmp(&fresh.systemTable()->Hdr, &machine.systemTable()->Hdr, sizeof(EFI_TABLE_HEADER)));
  EXPECT_EQ(machine.boot().Table(), machine.systemTable()->BootServices);
}

// Each misdeed, built as the host image (.so) and as the firmware image (.efi).
class Containment : public ::testing::TestWithParam<std::tuple<Misdeed, const char *>> {};

TEST_P(Containment, AMisbehavingDriverIsARecordedFaultAndSbsimGoesOn) {
  const auto &[misdeed, suffix] = GetParam();
  std::string image = std::string(SB_IMAGE_DIR) + "/" + misdeed.image + suffix;
  FaultKind kind = std::string(suffix) == ".efi" ? misdeed.firmwareKind.value_or(misdeed.kind) : misdeed.kind;

  // In the run's record: one fault of the kind, and the entry stopped or
  // returned what it should (the misdeeds the services refuse return an error
  // when the service did not fail the call).
  sbsim::BoardFile file = sbsim::BuiltinBoard();
  file.script.clear();
  if (misdeed.call) {
    sbsim::Step step;
    step.service = *misdeed.call;
    file.script.push_back(step);
  }
  sbsim::Run run(file, {image, {}});
  ASSERT_TRUE(run.Execute()) << run.loadError();
  const sbsim::Recorder &recorder = run.machine().recorder();
  ASSERT_FALSE(recorder.faults.empty()) << image;
  EXPECT_EQ(1u, recorder.FaultCount(kind)) << recorder.faults.back().text;
  if (misdeed.alone) {
    EXPECT_EQ(1u, recorder.faults.size()) << recorder.faults.back().text;
  } else {  // the faults of the loop, then the limit's
    EXPECT_LE(recorder.faults.size(), run.machine().options().maxFaults + 2);
  }
  EXPECT_TRUE(!run.entryStatus || *run.entryStatus == misdeed.entry) << *run.entryStatus;
  // A null dereference has an address, 0 or near it, and the JSON report gives it.
  if (misdeed.nullPage) {
    const nlohmann::ordered_json report = sbsim::ReportJson(sbsim::BuildReport(run));
    const nlohmann::ordered_json &address = report["faults"][0]["address"];
    ASSERT_TRUE(address.is_number()) << report["faults"][0].dump();
    EXPECT_LT(address.get<uint64_t>(), 0x1000u);
  }
  ExpectHostTablesIntact(run.machine());
  // The stopped call leaves nothing of its own behind: the task priority is the
  // application's again, interrupts are on, and the machine serves a further call.
  EXPECT_EQ(static_cast<EFI_TPL>(TPL_APPLICATION), run.machine().boot().CurrentTpl());
  EXPECT_TRUE(run.machine().InterruptsEnabled());
  // A run that reached one of its limits makes no further call.
  EXPECT_EQ(kind == FaultKind::ResourceLimit && run.machine().LimitReached() ? std::nullopt : std::optional<int>(7),
            run.machine().Call([] { return 7; }));

  // The command: exit status 1 and a report that lists the fault.
  const char *argv[] = {"sbsim", "--image", image.c_str()};
  std::ostringstream out, err;
  EXPECT_EQ(1, sbsim::SbsimMain(3, argv, out, err)) << err.str();
  EXPECT_NE(std::string::npos, out.str().find("faults")) << out.str();
  // An entry that was stopped says by what.
  if (!run.entryStatus) {
    std::string stopped = std::string("entry    stopped by ") + (kind == FaultKind::Watchdog ? "the " : "a ") +
                          sbsim::FaultKindName(kind);
    EXPECT_NE(std::string::npos, out.str().find(stopped)) << out.str().substr(0, 400);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Misdeeds, Containment,
    ::testing::Combine(
        ::testing::Values(Misdeed{"MisbehavingNullRead", FaultKind::GuestFault, true, FaultKind::UnmappedMemory},
                          Misdeed{"MisbehavingNullWrite", FaultKind::GuestFault, true, FaultKind::UnmappedMemory},
                          Misdeed{"MisbehavingWildCall", FaultKind::GuestFault, false},
                          Misdeed{"MisbehavingCopyFromNull", FaultKind::GuestError, true},
                          Misdeed{"MisbehavingKitCopyFromNull", FaultKind::GuestFault, true},
                          Misdeed{"MisbehavingDivideByZero", FaultKind::GuestFault, false},
                          Misdeed{"MisbehavingIllegalInstruction", FaultKind::GuestFault, false},
                          Misdeed{"MisbehavingStackOverflow", FaultKind::GuestFault, false},
                          Misdeed{"MisbehavingOverrunAfter", FaultKind::PoolCorruption, false},
                          Misdeed{"MisbehavingOverrunBefore", FaultKind::PoolCorruption, false},
                          Misdeed{"MisbehavingUseAfterFree", FaultKind::UseAfterFree, false},
                          Misdeed{"MisbehavingDoubleFree", FaultKind::BadFree, false},
                          Misdeed{"MisbehavingSpinLoop", FaultKind::SpinLoop, false},
                          Misdeed{"MisbehavingStallForever", FaultKind::Watchdog, false},
                          Misdeed{"MisbehavingAllocateAtHighLevel", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingNotifyNullWrite", FaultKind::GuestFault, true,
                                  FaultKind::UnmappedMemory},
                          Misdeed{"MisbehavingWildGuid", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingWildInterfaceOut", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingWildHandleOut", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingWildDevicePath", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingEndlessDevicePath", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingSetMemOverSystemTable", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingCopyMemOverBootServices", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingWildPortCount", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingWildThis", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingNotifyInPool", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingNotifyInHostCode", FaultKind::GuestError, false},
                          Misdeed{"MisbehavingDebugMaskInPool", FaultKind::BadRecord, false},
                          Misdeed{"MisbehavingDebugMaskUnloaded", FaultKind::UnloadedImageCall, false, std::nullopt,
                                  EFI_UNSUPPORTED},
                          // The host's out-parameter lies in pool of its own: the write beyond it
                          // reaches no host frame, and is found at the call's end.
                          Misdeed{"MisbehavingDebugMaskWritesBeyond", FaultKind::PoolCorruption, false},
                          Misdeed{"MisbehavingGetGpioWritesBeyond", FaultKind::PoolCorruption, false, std::nullopt,
                                  EFI_SUCCESS, true, sbsim::Service::GetGpio},
                          Misdeed{"MisbehavingFreePoolLoop", FaultKind::ResourceLimit, false, std::nullopt,
                                  EFI_SUCCESS, false},
                          Misdeed{"MisbehavingSignalSelfLoop", FaultKind::ResourceLimit, false}),
        ::testing::Values(".so", ".efi")),
    [](const ::testing::TestParamInfo<std::tuple<Misdeed, const char *>> &info) {
      return std::string(std::get<0>(info.param).image).substr(11) +
             (std::string(std::get<1>(info.param)) == ".so" ? "Host" : "Firmware");
    });

// What the host's out-parameters bring back from the driver, on both images:
// the debug level the built-in board's CMOS gives, and the level of GPIO pin 5
// of socket 0 die 0, which its control register sets.
TEST(Containment, TheHostsOutParametersBringBackWhatTheDriverWrote) {
  const sbsim::BoardFile file = sbsim::BuiltinBoard();
  for (const char *suffix : {".so", ".efi"}) {
    sbsim::Run run(file, {std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe" + suffix, {}});
    ASSERT_TRUE(run.Execute()) << run.loadError();
    EXPECT_EQ(std::optional<uint64_t>(0x80000040), run.debugLevel) << suffix;
    auto gpio = std::find_if(run.steps.begin(), run.steps.end(),
                             [](const sbsim::StepView &step) { return step.title == "call GetGpio pin 0x5"; });
    ASSERT_NE(run.steps.end(), gpio) << suffix;
    const auto *level = std::get_if<uint8_t>(&gpio->result);
    ASSERT_NE(nullptr, level) << suffix;
    EXPECT_EQ(1, *level) << suffix;
    EXPECT_TRUE(run.machine().recorder().faults.empty()) << suffix;
  }
}

// The firmware image writes the host thread's stack only where the machine
// hands it its frames: a member given an out-parameter in a host frame it was
// not handed leaves that frame as it was and faults; handed, it writes there.
TEST(Containment, TheFirmwareImageWritesNoHostFrameItWasNotHanded) {
  const sbsim::BoardFile file = sbsim::BuiltinBoard();
  for (bool handed : {false, true}) {
    sbsim::Run run(file, {std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.efi", {}});
    ASSERT_TRUE(run.Execute()) << run.loadError();
    sbsim::Machine &machine = run.machine();
    machine.HostStackHanded(handed);
    auto *mask = static_cast<EFI_DEBUG_MASK_PROTOCOL *>(machine.boot().Find(gEfiDebugMaskProtocolGuid));
    ASSERT_NE(nullptr, mask);
    size_t faults = machine.recorder().faults.size();
    volatile UINTN canary[3] = {0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A};
    machine.Call([&] { return mask->GetDebugMask(mask, const_cast<UINTN *>(&canary[1])); });
    EXPECT_EQ(0x5A5A5A5Au, canary[0]) << handed;
    EXPECT_EQ(0x5A5A5A5Au, canary[2]) << handed;
    if (handed) {
      EXPECT_EQ(0x80000040u, canary[1]);
      EXPECT_EQ(faults, machine.recorder().faults.size());
    } else {
      EXPECT_EQ(0x5A5A5A5Au, canary[1]);
      ASSERT_EQ(faults + 1, machine.recorder().faults.size());
      EXPECT_EQ(reinterpret_cast<uintptr_t>(&canary[1]), machine.recorder().faults.back().address)
          << machine.recorder().faults.back().text;
    }
  }
}

// Loads within the rules, on both images: blocks written end to end while the
// pool commits more memory inside the same call, and an allocation larger than
// the machine's memory, which fails as firmware's does and commits nothing.
// Each driver's entry returns Success only when its services behaved so.
TEST(Containment, PoolLoadsWithinTheRulesRunCleanly) {
  for (const char *driver : {"MisbehavingLargeBlocks", "MisbehavingAllocateHuge"}) {
    for (const char *suffix : {".so", ".efi"}) {
      sbsim::BoardFile file = sbsim::BuiltinBoard();
      file.script.clear();
      sbsim::Run run(file, {std::string(SB_IMAGE_DIR) + "/" + driver + suffix, {}});
      ASSERT_TRUE(run.Execute()) << run.loadError();
      std::string what = std::string(driver) + suffix;
      EXPECT_EQ(EFI_SUCCESS, run.entryStatus) << what;
      EXPECT_TRUE(run.machine().recorder().faults.empty()) << what << ": " << run.machine().recorder().faults[0].text;
      sbsim::MemoryRange committed = run.machine().pool().Committed();
      EXPECT_LE(committed.end - committed.begin, 3u << 20) << what;
    }
  }
}

// A loop of service calls that lets no time pass and touches no port spends
// its processor time in the host: the host budget stops it there too, on both
// images (a short budget here, so that the loop records little).
TEST(Containment, ALoopOfServiceCallsIsStoppedByTheHostBudget) {
  for (const char *suffix : {".so", ".efi"}) {
    sbsim::MachineOptions options;
    options.spinBudgetHostNs = 50 * sbsim::kNsPerMs;
    sbsim::Machine machine(options);
    EXPECT_FALSE(machine.Boot(std::string(SB_IMAGE_DIR) + "/MisbehavingStallZeroLoop" + suffix)) << suffix;
    EXPECT_EQ("", machine.loadError());
    ASSERT_EQ(1u, machine.recorder().faults.size()) << suffix;
    EXPECT_EQ(FaultKind::SpinLoop, machine.recorder().faults[0].kind) << machine.recorder().faults[0].text;
    EXPECT_GT(machine.recorder().bootServiceCalls.size(), 1u);
    EXPECT_EQ(7, machine.Call([] { return 7; }));
  }
}

// The thread keeps its spin timers from machine to machine: a spin is stopped
// while another machine of the thread holds a timer of the same budget, and
// again by a machine that takes a timer handed back.
TEST(Containment, ASpinIsStoppedWhateverTimersTheThreadsOtherMachinesHeld) {
  sbsim::MachineOptions options;
  options.spinBudgetHostNs = 50 * sbsim::kNsPerMs;
  for (int round = 0; round < 2; round++) {
    sbsim::Machine holding(options);
    ASSERT_TRUE(holding.Boot(Image("SbServiceProtocolDxe"))) << round;
    {
      sbsim::Machine spinning(options);
      EXPECT_FALSE(spinning.Boot(Image("MisbehavingSpinLoop"))) << round;
      ASSERT_EQ(1u, spinning.recorder().faults.size()) << round;
      EXPECT_EQ(FaultKind::SpinLoop, spinning.recorder().faults[0].kind) << spinning.recorder().faults[0].text;
    }
    EXPECT_EQ(7, holding.Call([] { return 7; })) << round;
  }
}

// Control characters of a board's texts reach the terminal escaped: the name,
// and an attribute value as the script step shows it.
TEST(Containment, ControlCharactersOfBoardTextsAreEscapedInTheTextReport) {
  char path[] = "/tmp/sbsim-controls-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << R"j({ "name": "red \u001b[31m board\u0007", "script": [
      { "setAttribute": "InternalUsb", "value": "On\r\u009b2J" } ] })j";
  std::string image = Image("SbServiceProtocolDxe");
  const char *argv[] = {"sbsim", path, "--image", image.c_str()};
  std::ostringstream out, err;
  sbsim::SbsimMain(4, argv, out, err);
  unlink(path);
  const std::string &text = out.str();
  EXPECT_NE(std::string::npos, text.find("red \\x1B[31m board\\x07")) << text.substr(0, 200);
  EXPECT_NE(std::string::npos, text.find("On\\x0D\\u009B2J")) << text;
  for (char c : text) {
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
  }
}

// A device or a pipe has no size to check beforehand: it is read up to the limit.
TEST(Containment, AnEndlessBoardFileIsReadOnlyUpToTheLimit) {
  const char *argv[] = {"sbsim", "check", "/dev/zero"};
  std::ostringstream out, err;
  EXPECT_EQ(2, sbsim::SbsimMain(3, argv, out, err));
  EXPECT_NE(std::string::npos, err.str().find("/dev/zero: $: the file is more than 16777216 bytes")) << err.str();
}

// Only the image's faults are contained: one in sbsim's own code, even inside a
// call into the image, ends the process as it would without containment.
TEST(ContainmentDeathTest, AFaultOutsideTheImageIsNotContained) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto dies = [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); };
  EXPECT_EXIT(
      {
        sbsim::SimulatedBoard board(sbsim::BuiltinBoard().board);
        board.Boot(Image("SbServiceProtocolDxe"));
        board.machine().Call([] {
          static int *volatile host = nullptr;
          *host = 1;
        });
        std::exit(0);
      },
      dies, "");
}

// Where the last byte of a loadable segment of the ELF file ends: a cut before
// it cannot be mapped, a cut after it (into the section headers) still can.
size_t SegmentsEnd(const std::string &file) {
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  size_t end = header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, file.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) {
      end = std::max<size_t>(end, segment.p_offset + segment.p_filesz);
    }
  }
  return end;
}

TEST(Containment, ATruncatedHostImageIsRefusedCleanlyOrBootsWhole) {
  std::ifstream in(Image("SbServiceProtocolDxe"), std::ios::binary);
  std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t needed = SegmentsEnd(whole);
  ASSERT_LT(needed, whole.size());
  std::vector<size_t> cuts{0, 3, 4, sizeof(Elf64_Ehdr) - 1, sizeof(Elf64_Ehdr), 1000, needed - 1, needed, whole.size() - 1};
  for (size_t cut = 97; cut < whole.size(); cut += 997) cuts.push_back(cut);
  char path[] = "/tmp/sbsim-cut-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (size_t cut : cuts) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(whole.data(), static_cast<std::streamsize>(cut));
    sbsim::SimulatedBoard board(sbsim::BuiltinBoard().board);
    std::optional<EFI_STATUS> status = board.Boot(path);
    if (cut < needed) {
      EXPECT_FALSE(status) << "cut at " << cut;
      EXPECT_NE("", board.machine().loadError()) << "cut at " << cut;
    } else {
      EXPECT_EQ(EFI_SUCCESS, status) << "cut at " << cut << ": " << board.machine().loadError();
    }
  }
  unlink(path);
}

// ---- single-byte mutations of the firmware image ----

std::vector<uint8_t> FirmwareImageBytes() {
  std::ifstream in(std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.efi", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T Field(const std::vector<uint8_t> &file, size_t at) {
  T value{};
  std::memcpy(&value, file.data() + at, sizeof value);
  return value;
}

struct Mutation {
  size_t offset;
  uint8_t value;
};

// One new value for the byte at offset, cycling through four kinds of change:
// all bits flipped, cleared, the lowest and the highest bit flipped.
Mutation MutationAt(const std::vector<uint8_t> &file, size_t offset) {
  uint8_t old = file[offset];
  const uint8_t values[] = {static_cast<uint8_t>(~old), 0, static_cast<uint8_t>(old ^ 1), static_cast<uint8_t>(old ^ 0x80)};
  uint8_t value = values[offset % 4];
  return {offset, value != old ? value : static_cast<uint8_t>(old ^ 0x40)};
}

// Every byte of the headers and the section table, half the bytes of the
// relocation blocks, a seeded sample of the other sections' contents, or every
// bit of the code before the driver's call of GetPortCount, whose flips make it
// hand the services pointers they may not use (one makes the count pointer 0x118).
enum class Region { Headers, Relocations, Contents, BadPointers };

// Where that code is: mov rsi, rcx; mov edx, 0x128 (the size of what it allocates
// first); the seed is the register byte of the first.
size_t BadPointerSeed(const std::vector<uint8_t> &file) {
  const uint8_t code[] = {0x48, 0x89, 0xCE, 0xBA, 0x28, 0x01, 0x00, 0x00};
  auto at = std::search(file.begin(), file.end(), std::begin(code), std::end(code));
  EXPECT_NE(file.end(), at) << "the code the seed flips is no longer in the image: choose a new seed";
  return at == file.end() ? 0 : static_cast<size_t>(at - file.begin()) + 2;
}

std::vector<Mutation> MutationsOf(const std::vector<uint8_t> &file, Region region) {
  uint32_t pe = Field<uint32_t>(file, 0x3C);
  size_t optional = pe + 24;
  size_t sections = optional + Field<uint16_t>(file, pe + 20);
  uint16_t sectionCount = Field<uint16_t>(file, pe + 6);
  uint32_t relocRva = Field<uint32_t>(file, optional + 112 + 5 * 8);
  uint32_t relocSize = Field<uint32_t>(file, optional + 112 + 5 * 8 + 4);
  size_t relocAt = 0;
  for (uint16_t i = 0; i < sectionCount; i++) {
    size_t header = sections + i * 40;
    uint32_t rva = Field<uint32_t>(file, header + 12);
    if (relocRva >= rva && relocRva < rva + Field<uint32_t>(file, header + 8)) {
      relocAt = Field<uint32_t>(file, header + 20) + (relocRva - rva);
    }
  }
  std::vector<Mutation> mutations;
  switch (region) {
    case Region::Headers:
      for (size_t offset = 0; offset < sections + sectionCount * 40; offset++) {
        mutations.push_back(MutationAt(file, offset));
      }
      break;
    case Region::Relocations:
      // Every other byte, the low and the high byte of the entries in turn every 64 bytes.
      for (size_t offset = relocAt; offset < relocAt + relocSize; offset++) {
        if ((offset - relocAt) % 2 == (offset - relocAt) / 64 % 2) {
          mutations.push_back(MutationAt(file, offset));
        }
      }
      break;
    case Region::Contents: {
      size_t contents = Field<uint32_t>(file, sections + 20);  // the first section's data
      uint64_t seed = 1;
      for (int i = 0; i < 300; i++) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        mutations.push_back(MutationAt(file, contents + (seed >> 33) % (relocAt - contents)));
      }
      break;
    }
    case Region::BadPointers:
      for (size_t seed = BadPointerSeed(file), offset = seed - 9; seed != 0 && offset < seed + 7; offset++) {
        for (int bit = 0; bit < 8; bit++) {
          mutations.push_back({offset, static_cast<uint8_t>(file[offset] ^ (1 << bit))});
        }
      }
      break;
  }
  return mutations;
}

class MutatedFirmwareImage : public ::testing::TestWithParam<Region> {};

// A mutated image is refused with the parser's reason before anything runs, or
// it runs and whatever goes wrong is a recorded fault; sbsim neither dies nor
// hangs (the watchdog is short here, so that stopped calls cost little).
TEST_P(MutatedFirmwareImage, IsRefusedOrRunsWithItsFaultsRecorded) {
  const std::vector<uint8_t> real = FirmwareImageBytes();
  ASSERT_GT(real.size(), 0x400u) << "firmware image not built";
  sbsim::BoardFile file = sbsim::BuiltinBoard();
  file.board.watchdogNs = 50 * sbsim::kNsPerMs;
  std::erase_if(file.script, [](const sbsim::Step &step) {
    return step.kind == sbsim::Step::Kind::Call && step.service == sbsim::Service::ApplyUsbDisablePolicy;
  });
  char path[] = "/tmp/sbsim-mutated-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  size_t refused = 0, faulted = 0, pointersRefused = 0;
  for (const Mutation &mutation : MutationsOf(real, GetParam())) {
    std::vector<uint8_t> bytes = real;
    bytes[mutation.offset] = mutation.value;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    sbsim::Run run(file, {path, {}});
    std::string where = "byte " + std::to_string(mutation.offset) + " := " + std::to_string(mutation.value);
    if (!run.Execute()) {
      refused++;
      EXPECT_NE(std::string::npos, run.loadError().find(std::string("image ") + path)) << where << ": " << run.loadError();
      EXPECT_TRUE(run.machine().recorder().faults.empty()) << where;
      continue;
    }
    const sbsim::Recorder &recorder = run.machine().recorder();
    faulted += recorder.faults.empty() ? 0 : 1;
    pointersRefused += std::count_if(recorder.faults.begin(), recorder.faults.end(), [](const sbsim::Fault &fault) {
      return fault.text.find("which the image may not") != std::string::npos;
    });
    if (!run.entryStatus) {
      EXPECT_FALSE(recorder.faults.empty()) << where << ": the entry was stopped with no fault recorded";
    }
  }
  unlink(path);
  // The sample reaches both outcomes, not only the clean run.
  EXPECT_GT(refused + faulted, 0u);
  if (GetParam() == Region::BadPointers) {
    EXPECT_GT(pointersRefused, 0u);
  }
}

std::string RegionName(const ::testing::TestParamInfo<Region> &info) {
  switch (info.param) {
    case Region::Headers: return "Headers";
    case Region::Relocations: return "Relocations";
    case Region::Contents: return "Contents";
    case Region::BadPointers: return "BadPointers";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Regions, MutatedFirmwareImage,
                         ::testing::Values(Region::Headers, Region::Relocations, Region::Contents,
                                           Region::BadPointers),
                         RegionName);

}  // namespace
