// The firmware image's privileged instructions, run on the simulated machine:
// every port-I/O encoding the x64 CPU backend emits, the interrupt flag, the
// breakpoint, the watchdog stopping a trapped poll, and faults that are not the
// image's instructions ending the process as they would without the simulator.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <csignal>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "Support/BootedBoard.h"
#include "Support/SyntheticPe.h"
#include <Protocol/LoadedImage.h>

namespace {

using sbtest::SyntheticPe;
using sbtest::TemporaryFile;
using Code = std::vector<uint8_t>;

Code operator+(Code a, const Code &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Code Imm32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}
Code MovEdx(uint32_t value) { return Code{0xBA} + Imm32(value); }
Code MovRax(uint64_t value) {
  return Code{0x48, 0xB8} + Imm32(static_cast<uint32_t>(value)) + Imm32(static_cast<uint32_t>(value >> 32));
}
const Code kRet = {0xC3};
const Code kZeroEax = {0x31, 0xC0};
// mov edx, 0x1234; spin: in al, dx; jmp spin
const Code kSpinOnPort = MovEdx(0x1234) + Code{0xEC, 0xEB, 0xFD};

// Answers every read at its two ports with the low bytes of 0x11223344.
class ProbeDevice : public sbsim::PortDevice {
 public:
  explicit ProbeDevice(sbsim::Machine &machine) {
    machine.bus().Claim(0x80, 4, this);
    machine.bus().Claim(0x1234, 4, this);
  }
  const char *Name() const override { return "probe"; }
  uint32_t Read(uint16_t, unsigned width) override { return 0x11223344u & (width == 32 ? ~0u : (1u << width) - 1); }
  void Write(uint16_t, unsigned, uint32_t) override {}
};

using Access = std::tuple<uint16_t, unsigned, sbsim::Direction, uint32_t>;

std::vector<Access> Accesses(const sbsim::Recorder &recorder) {
  std::vector<Access> result;
  for (const sbsim::PortAccess &access : recorder.ports) {
    EXPECT_STREQ("probe", access.device);
    result.emplace_back(access.port, access.width, access.direction, access.value);
  }
  return result;
}

// A board with the probe, booted on a synthetic image whose code is given.
class SyntheticBoard {
 public:
  explicit SyntheticBoard(const Code &code, uint32_t entryOffset = 0, sbsim::Board spec = sbtest::MinimalBoard())
      : simulated_(spec) {
    simulated_.machine().AddDevice<ProbeDevice>(simulated_.machine());
    SyntheticPe pe;
    pe.code = code;
    pe.entryOffset = entryOffset;
    TemporaryFile file(pe.Build());
    status_ = simulated_.Boot(file.Path());
    EXPECT_EQ("", simulated_.machine().LoadError());
  }
  sbsim::Machine &machine() { return simulated_.machine(); }
  std::optional<EFI_STATUS> EntryStatus() const { return status_; }
  // The address of code at offset in .text.
  template <typename Function>
  Function At(uint32_t offset) {
    void *interface = nullptr;
    EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    machine().boot().HandleProtocol(machine().ImageHandle(), &guid, &interface);
    auto *base = static_cast<uint8_t *>(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface)->ImageBase);
    return reinterpret_cast<Function>(base + SyntheticPe::kTextRva + offset);
  }

 private:
  sbsim::SimulatedBoard simulated_;
  std::optional<EFI_STATUS> status_;
};

struct PortCase {
  const char *name;
  Code code;
  EFI_STATUS status;  // RAX at return
  std::vector<Access> accesses;
};

TEST(InstructionTrap, PortInstructionsOfEveryEncodingReachTheBusAndResumeAfterThemselves) {
  using sbsim::Direction;
  const Code allOnes = MovRax(~0ull);
  const Code pattern = MovRax(0x55667788AABBCCDDull);
  const PortCase cases[] = {
      // Only DX's low 16 bits name the port; an 8- or 16-bit read keeps the rest of RAX.
      {"in al, dx", MovEdx(0xFFFF1234) + allOnes + Code{0xEC} + kRet, 0xFFFFFFFFFFFFFF44,
       {{0x1234, 8, Direction::Read, 0x44}}},
      {"in ax, dx", MovEdx(0x1234) + allOnes + Code{0x66, 0xED} + kRet, 0xFFFFFFFFFFFF3344,
       {{0x1234, 16, Direction::Read, 0x3344}}},
      {"in eax, dx", MovEdx(0x1234) + allOnes + Code{0xED} + kRet, 0x11223344,
       {{0x1234, 32, Direction::Read, 0x11223344}}},
      {"in al/ax/eax, imm8", MovEdx(0x1234) + allOnes + Code{0xE4, 0x80, 0x66, 0xE5, 0x80, 0xE5, 0x80} + kRet,
       0x11223344,
       {{0x80, 8, Direction::Read, 0x44}, {0x80, 16, Direction::Read, 0x3344}, {0x80, 32, Direction::Read, 0x11223344}}},
      {"out dx, al/ax/eax", MovEdx(0x1234) + pattern + Code{0xEE, 0x66, 0xEF, 0xEF} + kZeroEax + kRet, 0,
       {{0x1234, 8, Direction::Write, 0xDD},
        {0x1234, 16, Direction::Write, 0xCCDD},
        {0x1234, 32, Direction::Write, 0xAABBCCDD}}},
      {"out imm8, al/ax/eax", MovEdx(0x1234) + pattern + Code{0xE6, 0x80, 0x66, 0xE7, 0x80, 0xE7, 0x80} + kRet,
       0x55667788AABBCCDD,
       {{0x80, 8, Direction::Write, 0xDD}, {0x80, 16, Direction::Write, 0xCCDD}, {0x80, 32, Direction::Write, 0xAABBCCDD}}},
  };
  for (const PortCase &c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticBoard board(c.code);
    EXPECT_EQ(std::optional<EFI_STATUS>(c.status), board.EntryStatus());
    EXPECT_EQ(c.accesses, Accesses(board.machine().recorder()));
    EXPECT_TRUE(board.machine().recorder().faults.empty());
  }
}

TEST(InstructionTrap, InterruptFlagAndBreakpointInstructionsActOnTheMachine) {
  struct Case {
    const char *name;
    Code code;
    bool interrupts;
    uint64_t breakpoints;
  };
  const Case cases[] = {
      {"cli", Code{0xFA} + kZeroEax + kRet, false, 0},
      {"cli; sti", Code{0xFA, 0xFB} + kZeroEax + kRet, true, 0},
      {"int3 twice, then on", Code{0xCC, 0xCC} + kZeroEax + kRet, true, 2},
      {"pause does not trap", Code{0xF3, 0x90} + kZeroEax + kRet, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticBoard board(c.code);
    EXPECT_EQ(std::optional<EFI_STATUS>(0), board.EntryStatus());
    EXPECT_EQ(c.interrupts, board.machine().cpu().InterruptsEnabled());
    EXPECT_EQ(c.breakpoints, board.machine().recorder().breakpoints);
  }
}

// Each must end the process as the fault would without the simulator (by the
// signal, or through a sanitizer's handler that was installed before ours).
TEST(InstructionTrapDeathTest, FaultsThatAreNotTheImagesTrappedInstructionsStayFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Outside the image's code the same instructions are the host program's own fault.
  EXPECT_DEATH(
      {
        SyntheticBoard board(kZeroEax + kRet);
        __asm__ __volatile__("cli");
      },
      "");
  EXPECT_DEATH(
      {
        SyntheticBoard board(kZeroEax + kRet);
        __asm__ __volatile__("int3");
      },
      "");
  // Inside it: a null read, and a privileged instruction the CPU backend never emits (hlt).
  EXPECT_DEATH({ SyntheticBoard board(kZeroEax + Code{0x8A, 0x00} + kRet); }, "");
  EXPECT_DEATH({ SyntheticBoard board(Code{0xF4} + kRet); }, "");
}

sbsim::Board ShortWatchdog() {
  sbsim::Board spec = sbtest::MinimalBoard();
  spec.watchdogNs = 1 * sbsim::kNsPerMs;
  return spec;
}

TEST(InstructionTrap, TheWatchdogStopsATrappedPollAndTheMachineGoesOn) {
  // The entry itself polls forever.
  SyntheticBoard spinningEntry(kSpinOnPort, 0, ShortWatchdog());
  EXPECT_EQ(std::nullopt, spinningEntry.EntryStatus());
  ASSERT_EQ(1u, spinningEntry.machine().recorder().faults.size());
  EXPECT_NE(std::string::npos, spinningEntry.machine().recorder().faults[0].text.find("port 0x1234"));

  // A service that polls forever, called twice, then one that returns.
  SyntheticBoard board(kZeroEax + kRet + Code(13, 0x90) + kSpinOnPort, 0, ShortWatchdog());
  ASSERT_EQ(std::optional<EFI_STATUS>(0), board.EntryStatus());
  auto spin = board.At<EFI_IMAGE_ENTRY_POINT>(16);
  auto returns = board.At<EFI_IMAGE_ENTRY_POINT>(0);
  EXPECT_EQ(std::nullopt, board.machine().Call([&] { return spin(nullptr, nullptr); }));
  EXPECT_EQ(std::nullopt, board.machine().Call([&] { return spin(nullptr, nullptr); }));
  EXPECT_EQ(2u, board.machine().recorder().faults.size());
  EXPECT_EQ(std::optional<EFI_STATUS>(0), board.machine().Call([&] { return returns(nullptr, nullptr); }));
  // The trap resumed nothing after the jump: only the watchdog's faults are recorded.
  EXPECT_EQ(2u, board.machine().recorder().faults.size());
}

// The image signals an event through the boot services, whose notification in the
// image polls forever: the jump skips the boot service's frames back to the call.
TEST(InstructionTrap, TheWatchdogInANotificationReturnsFromTheOutermostCall) {
  // signal(event, systemTable): sub rsp, 40; mov rax, [rdx + BootServices]; call [rax + SignalEvent]; add rsp, 40; ret
  Code signal = Code{0x48, 0x83, 0xEC, 0x28, 0x48, 0x8B, 0x42, offsetof(EFI_SYSTEM_TABLE, BootServices), 0xFF, 0x90} +
                Imm32(offsetof(EFI_BOOT_SERVICES, SignalEvent)) + Code{0x48, 0x83, 0xC4, 0x28} + kRet;
  const uint32_t spinAt = 32;
  Code code = kZeroEax + kRet + signal;
  code.resize(spinAt, 0x90);
  SyntheticBoard board(code + kSpinOnPort, 0, ShortWatchdog());
  ASSERT_EQ(std::optional<EFI_STATUS>(0), board.EntryStatus());
  sbsim::Machine &machine = board.machine();
  EFI_EVENT event = nullptr;
  ASSERT_EQ(EFI_SUCCESS, machine.boot().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                    board.At<EFI_EVENT_NOTIFY>(spinAt), nullptr, &event));
  auto signalEvent = board.At<EFI_STATUS(EFIAPI *)(EFI_EVENT, EFI_SYSTEM_TABLE *)>(3);
  for (int attempt = 0; attempt < 2; attempt++) {
    EXPECT_EQ(std::nullopt, machine.Call([&] { return signalEvent(event, machine.SystemTable()); }));
    EXPECT_EQ(static_cast<EFI_TPL>(TPL_APPLICATION), machine.boot().CurrentTpl());
  }
  EXPECT_EQ(2u, machine.recorder().faults.size());
  auto returns = board.At<EFI_IMAGE_ENTRY_POINT>(0);
  EXPECT_EQ(std::optional<EFI_STATUS>(0), machine.Call([&] { return returns(nullptr, nullptr); }));
}

int AllowedProcessors() {
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

TEST(InstructionTrap, TheImageRunsOnOneProcessorWhoseApicIdTheSimulatedCpuReports) {
  int before = AllowedProcessors();
  {
    sbsim::SimulatedBoard board(sbtest::MinimalBoard());
    ASSERT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.Boot(sbtest::ImagePath("SbServiceProtocolDxe.efi")));
    EXPECT_EQ(1, AllowedProcessors());
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    EXPECT_EQ(ebx >> 24, board.machine().cpu().Leaf1Ebx() >> 24);
  }
  EXPECT_EQ(before, AllowedProcessors());
}

}  // namespace
