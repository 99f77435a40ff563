// The processor the firmware image runs on: every port-I/O encoding, what the
// image reads of the processor (CPUID, the interrupt flag) and what its
// breakpoint and pause do, calls across the boundary both ways, the watchdog
// stopping a call, and guest faults recorded and ending only the call.
#include <gtest/gtest.h>
#include "HostImage/GuestEntry.h"

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "FirmwareImage/Emulator.h"
#include "FirmwareImage/FirmwareImage.h"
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
Code MovEax(uint32_t value) { return Code{0xB8} + Imm32(value); }
Code MovRax(uint64_t value) {
  return Code{0x48, 0xB8} + Imm32(static_cast<uint32_t>(value)) + Imm32(static_cast<uint32_t>(value >> 32));
}
// mov rax, [rip + to .data slot 0], for code that starts at offset in .text
Code LoadDataSlot0(uint32_t offset) {
  return Code{0x48, 0x8B, 0x05} + Imm32(SyntheticPe::kDataRva - (SyntheticPe::kTextRva + offset + 7));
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
    result.insert(result.end(), access.count, Access{access.port, access.width, access.direction, access.value});
  }
  return result;
}

sbsim::Board ShortWatchdog() {
  sbsim::Board spec = sbtest::MinimalBoard();
  spec.watchdogNs = 1 * sbsim::kNsPerMs;
  return spec;
}

// A board with the probe, booted on a synthetic image whose code is given.
class SyntheticBoard {
 public:
  explicit SyntheticBoard(const Code &code, uint32_t entryOffset = 0, sbsim::Board spec = sbtest::MinimalBoard(),
                          bool interruptsOnEntry = true)
      : simulated_(spec) {
    machine().AddDevice<ProbeDevice>(machine());
    machine().SetInterrupts(interruptsOnEntry);
    SyntheticPe pe;
    pe.code = code;
    pe.entryOffset = entryOffset;
    TemporaryFile file(pe.Build());
    status_ = simulated_.Boot(file.Path());
    EXPECT_EQ("", machine().loadError());
  }
  sbsim::Machine &machine() { return simulated_.machine(); }
  std::optional<EFI_STATUS> EntryStatus() const { return status_; }
  uint8_t *Base() {
    void *interface = nullptr;
    EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    machine().boot().HandleProtocol(machine().imageHandle(), &guid, &interface);
    return static_cast<uint8_t *>(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface)->ImageBase);
  }
  // The address of code at offset in .text.
  template <typename Function>
  Function At(uint32_t offset) {
    return reinterpret_cast<Function>(Base() + SyntheticPe::kTextRva + offset);
  }
  uint64_t TextAddress(uint32_t offset) { return reinterpret_cast<uint64_t>(Base()) + SyntheticPe::kTextRva + offset; }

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

TEST(EmulatedProcessor, PortInstructionsOfEveryEncodingReachTheBus) {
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

TEST(EmulatedProcessor, WhatTheImageReadsOfTheProcessorComesFromTheBoard) {
  sbsim::Board otherDie = sbtest::MinimalBoard();
  otherDie.apicId = 0x51;
  // mov eax, 1; cpuid; then the APIC ID (EBX 31:24) or the signature (EAX)
  const Code leaf1 = MovEax(1) + Code{0x0F, 0xA2};
  // pushfq; pop rax; and eax, 0x200
  const Code interruptFlag = Code{0x9C, 0x58, 0x25} + Imm32(0x200);
  struct Case {
    const char *name;
    Code code;
    sbsim::Board board;
    bool interruptsOnEntry;
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"APIC ID of another die", leaf1 + Code{0x89, 0xD8, 0xC1, 0xE8, 0x18} + kRet, otherDie, true, 0x51},
      {"family 17h", leaf1 + kRet, otherDie, true, 0x00800F12},
      {"pushf with interrupts on", interruptFlag + kRet, sbtest::MinimalBoard(), true, 0x200},
      {"pushf when entered with interrupts off", interruptFlag + kRet, sbtest::MinimalBoard(), false, 0},
      {"pushf after sti", Code{0xFB} + interruptFlag + kRet, sbtest::MinimalBoard(), false, 0x200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticBoard board(c.code, 0, c.board, c.interruptsOnEntry);
    EXPECT_EQ(std::optional<EFI_STATUS>(c.status), board.EntryStatus());
  }
}

TEST(EmulatedProcessor, InterruptFlagBreakpointAndPauseActOnTheMachine) {
  struct Case {
    const char *name;
    Code code;
    bool interrupts;
    std::vector<bool> changes;  // of the recorded interrupt flag
    uint64_t breakpoints;
    int pauses;  // each costs what the host image's CpuPause costs
  };
  const Code portRead = Code{0xE4, 0x80};
  const Case cases[] = {
      {"cli", Code{0xFA} + kZeroEax + kRet, false, {false}, 0, 0},
      {"cli, an access, sti", Code{0xFA} + portRead + Code{0xFB} + kZeroEax + kRet, true, {false, true}, 0, 0},
      // pushfq; pop rax; mov rcx, rax; and eax, ~IF; push rax; popfq; an access;
      // push rcx; popfq with a REX prefix; an access
      {"popf clears it, a prefixed popf sets it",
       Code{0x9C, 0x58, 0x48, 0x89, 0xC1, 0x25, 0xFF, 0xFD, 0xFF, 0xFF, 0x50, 0x9D} + portRead +
           Code{0x51, 0x48, 0x9D} + portRead + kZeroEax + kRet,
       true, {false, true}, 0, 0},
      // pushfq; pop rax; and eax, ~IF; push ax; popf (16 bits); an access
      {"a 16-bit popf", Code{0x9C, 0x58, 0x25, 0xFF, 0xFD, 0xFF, 0xFF, 0x66, 0x50, 0x66, 0x9D} + portRead + kZeroEax + kRet,
       false, {false}, 0, 0},
      {"int3 twice, then on", Code{0xCC, 0xCC} + kZeroEax + kRet, true, {}, 2, 0},
      {"pause twice", Code{0xF3, 0x90, 0xF3, 0x90} + kZeroEax + kRet, true, {}, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticBoard board(c.code);
    sbsim::Machine &machine = board.machine();
    EXPECT_EQ(std::optional<EFI_STATUS>(0), board.EntryStatus());
    EXPECT_EQ(c.interrupts, machine.cpu().InterruptsEnabled());
    std::vector<bool> changes;
    for (const auto &change : machine.recorder().interruptFlag) changes.push_back(change.enabled);
    EXPECT_EQ(c.changes, changes);
    EXPECT_EQ(c.breakpoints, machine.recorder().breakpoints);
    sbsim::TimeNs accesses = 0;
    for (const sbsim::PortAccess &access : machine.recorder().ports) accesses += access.count;
    EXPECT_EQ((accesses + c.pauses) * machine.options().portAccessNs, machine.clock().Now());
  }
}

SBSIM_GUEST_ENTRY uint64_t EFIAPI Digits(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f;
}

TEST(EmulatedProcessor, CallsCrossBothWaysWithArgumentsOnTheStack) {
  // At 3: calls the host function in .data slot 0 with 1..6 and returns its result.
  Code callHost = Code{0x48, 0x83, 0xEC, 0x38} +                          // sub rsp, 56
                  Code{0x48, 0xC7, 0x44, 0x24, 0x20} + Imm32(5) +         // mov qword [rsp+32], 5
                  Code{0x48, 0xC7, 0x44, 0x24, 0x28} + Imm32(6) +         // mov qword [rsp+40], 6
                  Code{0xB9} + Imm32(1) + Code{0xBA} + Imm32(2) +         // mov ecx, 1; mov edx, 2
                  Code{0x41, 0xB8} + Imm32(3) + Code{0x41, 0xB9} + Imm32(4);  // mov r8d, 3; mov r9d, 4
  callHost = callHost + LoadDataSlot0(3 + static_cast<uint32_t>(callHost.size())) +
             Code{0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x38} + kRet;  // call rax; add rsp, 56; ret
  // At 96: packs its six arguments into the bytes of RAX, the first lowest.
  const uint32_t packAt = 96;
  Code pack = Code{0x48, 0x8B, 0x44, 0x24, 0x30};  // mov rax, [rsp+48]
  const Code shift = {0x48, 0xC1, 0xE0, 0x08};
  for (const Code &add : {Code{0x48, 0x03, 0x44, 0x24, 0x28}, Code{0x4C, 0x01, 0xC8}, Code{0x4C, 0x01, 0xC0},
                          Code{0x48, 0x01, 0xD0}, Code{0x48, 0x01, 0xC8}}) {
    pack = pack + shift + add;
  }
  Code code = kZeroEax + kRet + callHost;
  code.resize(packAt, 0x90);
  SyntheticBoard board(code + pack + kRet);
  ASSERT_EQ(std::optional<EFI_STATUS>(0), board.EntryStatus());
  auto digits = &Digits;
  std::memcpy(board.Base() + SyntheticPe::kDataRva, &digits, sizeof digits);
  auto callDigits = board.At<uint64_t(EFIAPI *)()>(3);
  EXPECT_EQ(std::optional<uint64_t>(654321), board.machine().Call([&] { return callDigits(); }));
  auto packed = board.At<uint64_t(EFIAPI *)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)>(packAt);
  EXPECT_EQ(std::optional<uint64_t>(0x060504030201), board.machine().Call([&] { return packed(1, 2, 3, 4, 5, 6); }));
}

TEST(EmulatedProcessor, WatchdogStopsAPollAndAHaltsPauseLoopThenTheRunGoesOn) {
  // The entry itself polls forever.
  SyntheticBoard spinningEntry(kSpinOnPort, 0, ShortWatchdog());
  EXPECT_EQ(std::nullopt, spinningEntry.EntryStatus());
  ASSERT_EQ(1u, spinningEntry.machine().recorder().faults.size());
  EXPECT_EQ(sbsim::FaultKind::Watchdog, spinningEntry.machine().recorder().faults[0].kind);
  EXPECT_EQ(0x1234u, spinningEntry.machine().recorder().faults[0].address);

  // A service that polls forever and one that pauses forever, each called twice, then one that returns.
  const Code pauseForever = {0xF3, 0x90, 0xEB, 0xFC};
  Code code = kZeroEax + kRet + kSpinOnPort;
  code.resize(16, 0x90);
  SyntheticBoard board(code + pauseForever, 0, ShortWatchdog());
  ASSERT_EQ(std::optional<EFI_STATUS>(0), board.EntryStatus());
  for (uint32_t offset : {3u, 3u, 16u, 16u}) {
    auto spin = board.At<EFI_IMAGE_ENTRY_POINT>(offset);
    EXPECT_EQ(std::nullopt, board.machine().Call([&] { return spin(nullptr, nullptr); })) << offset;
  }
  EXPECT_EQ(4u, board.machine().recorder().FaultCount(sbsim::FaultKind::Watchdog));
  auto returns = board.At<EFI_IMAGE_ENTRY_POINT>(0);
  EXPECT_EQ(std::optional<EFI_STATUS>(0), board.machine().Call([&] { return returns(nullptr, nullptr); }));
  EXPECT_EQ(4u, board.machine().recorder().faults.size());
}

// A halt names its variable nowhere: after the enter marker the machine finds the
// stack location the loop polls, not a zero local read once on the way, and
// releases the halt there as a debugger would.
TEST(EmulatedProcessor, AHaltIsReleasedThroughTheLocalItsLoopPolls) {
  const Code halt =
      Code{0x48, 0x83, 0xEC, 0x18,                          // sub rsp, 24
           0x48, 0xC7, 0x44, 0x24, 0x08, 0, 0, 0, 0,        // mov qword [rsp+8], 0: read once below
           0x48, 0xC7, 0x04, 0x24, 0, 0, 0, 0} +            // mov qword [rsp], 0: the polled variable
      MovEdx(0xE8) + MovEax(0x4C6F6F70) + Code{0xEF} +      // out dx, eax: the enter marker
      Code{0xEB, 0x00,                                      // jmp to the next instruction
           0x48, 0x8B, 0x4C, 0x24, 0x08,                    // mov rcx, [rsp+8]
           0xF3, 0x90, 0x48, 0x8B, 0x04, 0x24,              // poll: pause; mov rax, [rsp]
           0x48, 0x85, 0xC0, 0x74, 0xF5} +                  // test rax, rax; jz poll
      MovEax(0x4C456E64) + Code{0xEF} +                     // out dx, eax: the leave marker
      Code{0x48, 0x8B, 0x04, 0x24,                          // mov rax, [rsp]
           0x48, 0x8B, 0x4C, 0x24, 0x08,                    // mov rcx, [rsp+8]
           0x48, 0xC1, 0xE1, 0x08, 0x48, 0x09, 0xC8,        // shl rcx, 8; or rax, rcx
           0x48, 0x83, 0xC4, 0x18} +                        // add rsp, 24
      kRet;
  SyntheticBoard board(kZeroEax + kRet + halt, 0, ShortWatchdog());
  ASSERT_EQ(std::optional<EFI_STATUS>(0), board.EntryStatus());
  sbsim::Machine &machine = board.machine();
  auto halted = board.At<uint64_t(EFIAPI *)()>(3);
  for (int boot = 0; boot < 2; boot++) {  // the second halt is found again
    machine.ReleaseHaltsAfter(50 * sbsim::kNsPerUs);
    sbsim::TimeNs start = machine.clock().Now();
    EXPECT_EQ(std::optional<uint64_t>(1), machine.Call([&] { return halted(); }))
        << (machine.recorder().faults.empty() ? "" : machine.recorder().faults.back().text);
    EXPECT_LE(start + 50 * sbsim::kNsPerUs, machine.clock().Now());
  }
  machine.ReleaseHaltsAfter(std::nullopt);
  EXPECT_EQ(std::nullopt, machine.Call([&] { return halted(); }));
  EXPECT_EQ(1u, machine.recorder().FaultCount(sbsim::FaultKind::Watchdog));
}

// The image signals an event through the boot services, whose notification in the
// image polls forever: the boot service's frames unwind back to the call.
TEST(EmulatedProcessor, TheWatchdogInANotificationReturnsFromTheOutermostCall) {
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
    EXPECT_EQ(std::nullopt, machine.Call([&] { return signalEvent(event, machine.systemTable()); }));
    EXPECT_EQ(static_cast<EFI_TPL>(TPL_APPLICATION), machine.boot().CurrentTpl());
  }
  EXPECT_EQ(2u, machine.recorder().FaultCount(sbsim::FaultKind::Watchdog));
  auto returns = board.At<EFI_IMAGE_ENTRY_POINT>(0);
  EXPECT_EQ(std::optional<EFI_STATUS>(0), machine.Call([&] { return returns(nullptr, nullptr); }));
}

uint64_t gHostData = 0x1122334455667788;  // host memory that is neither pool nor a stack

TEST(EmulatedProcessor, AGuestFaultIsRecordedWithItsAddressAndEndsOnlyTheCall) {
  const auto hostData = reinterpret_cast<uint64_t>(&gHostData);
  const uint64_t insideHostCode = reinterpret_cast<uint64_t>(&Digits) + 1;
  // The first instruction of a host function the machine never hands out.
  const uint64_t otherHostFunction = reinterpret_cast<uint64_t>(&sbsim::IsGuestEntry);
  struct Case {
    const char *name;
    Code code;
    uint32_t faultAt;      // offset in .text of the faulting address, when it is the image's
    uint64_t address = 0;  // otherwise
  };
  const Case cases[] = {
      {"read of unmapped memory", Code{0x48, 0x8B, 0x04, 0x25} + Imm32(0x10) + kRet, 0, 0x10},
      {"invalid instruction", Code{0x90, 0x0F, 0x0B} + kRet, 1},
      {"jump outside the image", MovEax(0x1000) + Code{0xFF, 0xE0}, 0, 0x1000},
      // lea rax, [rip - 7]; mov byte [rax], 0
      {"write to its own code", Code{0x48, 0x8D, 0x05} + Imm32(static_cast<uint32_t>(-7)) + Code{0xC6, 0x00, 0x00} + kRet, 0},
      {"halt", Code{0x90, 0x90, 0xF4} + kRet, 2},
      {"divide by zero", Code{0x31, 0xC9, 0xF7, 0xF1} + kRet, 2},
      // mov rax, hostData; mov byte [rax], 0: the guest reads host memory but writes only pool and the stack
      {"write to the host's data", MovRax(hostData) + Code{0xC6, 0x00, 0x00} + kRet, 0, hostData},
      {"jump into the middle of host code", MovRax(insideHostCode) + Code{0xFF, 0xE0}, 0, insideHostCode},
      {"call of a host function the machine did not hand out", MovRax(otherHostFunction) + Code{0xFF, 0xD0}, 0,
       otherHostFunction},
  };
  const uint32_t returnsAt = 64;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Code code = c.code;
    code.resize(returnsAt, 0x90);
    SyntheticBoard board(code + kZeroEax + kRet);
    sbsim::Machine &machine = board.machine();
    EXPECT_EQ(std::nullopt, board.EntryStatus());
    ASSERT_EQ(1u, machine.recorder().faults.size());
    EXPECT_EQ(sbsim::FaultKind::GuestFault, machine.recorder().faults[0].kind);
    EXPECT_EQ(c.address != 0 ? c.address : board.TextAddress(c.faultAt), machine.recorder().faults[0].address);
    auto returns = board.At<EFI_IMAGE_ENTRY_POINT>(returnsAt);
    EXPECT_EQ(std::optional<EFI_STATUS>(0), machine.Call([&] { return returns(nullptr, nullptr); }));
    EXPECT_EQ(1u, machine.recorder().faults.size());
  }
  EXPECT_EQ(0x1122334455667788u, gHostData);
}

// Every call returns to one address; a jump past it is a halt there, not a return.
TEST(EmulatedProcessor, AJumpPastTheReturnAddressHaltsAndTheNextCallReturns) {
  // mov rax, [rsp]; inc rax; jmp rax
  const Code jumpPastReturn = {0x48, 0x8B, 0x04, 0x24, 0x48, 0xFF, 0xC0, 0xFF, 0xE0};
  const uint32_t returnsAt = 64;
  Code code = jumpPastReturn;
  code.resize(returnsAt, 0x90);
  SyntheticBoard board(code + kZeroEax + kRet);
  sbsim::Machine &machine = board.machine();
  auto *image = dynamic_cast<const sbsim::FirmwareImage *>(machine.image());
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(std::nullopt, board.EntryStatus());
  ASSERT_EQ(1u, machine.recorder().faults.size());
  EXPECT_EQ(image->Processor()->ReturnAddress() + 1, machine.recorder().faults[0].address);
  EXPECT_NE(std::string::npos, machine.recorder().faults[0].text.find("halted"));
  auto returns = board.At<EFI_IMAGE_ENTRY_POINT>(returnsAt);
  EXPECT_EQ(std::optional<EFI_STATUS>(0), machine.Call([&] { return returns(nullptr, nullptr); }));
  EXPECT_EQ(1u, machine.recorder().faults.size());
}

// A loop that neither touches a port nor pauses is stopped by the host budget.
TEST(EmulatedProcessor, APureSpinIsStoppedAsASpinLoopAndTheRunGoesOn) {
  const uint32_t returnsAt = 16;
  Code spin = {0xEB, 0xFE};  // jmp $
  spin.resize(returnsAt, 0x90);
  SyntheticBoard board(spin + kZeroEax + kRet);
  sbsim::Machine &machine = board.machine();
  EXPECT_EQ(std::nullopt, board.EntryStatus());
  ASSERT_EQ(1u, machine.recorder().faults.size());
  EXPECT_EQ(sbsim::FaultKind::SpinLoop, machine.recorder().faults[0].kind);
  EXPECT_EQ(board.TextAddress(0), machine.recorder().faults[0].address);
  auto returns = board.At<EFI_IMAGE_ENTRY_POINT>(returnsAt);
  EXPECT_EQ(std::optional<EFI_STATUS>(0), machine.Call([&] { return returns(nullptr, nullptr); }));
}

// As the host image's MmioRead8 and MmioWrite8: recorded, reads float high, the call goes on.
TEST(EmulatedProcessor, AByteAccessWhereNothingIsMappedGoesToTheMachine) {
  // mov eax, 0xFED80000; movzx ecx, byte [rax]; mov byte [rax + 1], 0x5A; mov eax, ecx; ret
  SyntheticBoard board(MovEax(0xFED80000) + Code{0x0F, 0xB6, 0x08, 0xC6, 0x40, 0x01, 0x5A, 0x89, 0xC8} + kRet);
  EXPECT_EQ(std::optional<EFI_STATUS>(0xFF), board.EntryStatus());
  const auto &faults = board.machine().recorder().faults;
  ASSERT_EQ(2u, faults.size());
  EXPECT_EQ(sbsim::FaultKind::UnmappedMemory, faults[0].kind);
  EXPECT_EQ(0xFED80000u, faults[0].address);
  EXPECT_EQ(0xFED80001u, faults[1].address);
}

// The copy and its processor are reused by the next boot of the same file,
// which still starts from the image as loaded.
TEST(EmulatedProcessor, EachBootStartsFromTheImageAsLoaded) {
  // mov rax, [data slot 0]; inc rax; mov [data slot 0], rax; ret
  Code code = LoadDataSlot0(0) + Code{0x48, 0xFF, 0xC0, 0x48, 0x89, 0x05} +
              Imm32(SyntheticPe::kDataRva - (SyntheticPe::kTextRva + 16)) + kRet;
  for (int boot = 0; boot < 3; boot++) {
    SyntheticBoard board(code);
    EXPECT_EQ(std::optional<EFI_STATUS>(1), board.EntryStatus()) << "boot " << boot;
  }
}

// Answers the same at its port for ever, so that a loop polling it may be skipped.
class StableDevice : public sbsim::PortDevice {
 public:
  static constexpr uint16_t kPort = 0x2000;
  explicit StableDevice(sbsim::Machine &machine) { machine.bus().Claim(kPort, 1, this); }
  const char *Name() const override { return "stable"; }
  uint32_t Read(uint16_t, unsigned) override { return 0x5A; }
  void Write(uint16_t, unsigned, uint32_t) override {}
  std::optional<sbsim::TimeNs> ReadStableUntil(uint16_t, unsigned) const override { return sbsim::kNever; }
};

// A wait whose every general, flag and vector register is the same at each
// poll but which counts its turns in a debug register is no idle loop: with
// the skip it counts, reads and takes the virtual time it does without.
TEST(EmulatedProcessor, AWaitCountingInADebugRegisterIsNotSkipped) {
  // mov edx, port; poll: in al, dx; mov rax, dr0; inc rax; mov dr0, rax;
  // cmp rax, 1000; jae done; xor eax, eax; jmp poll; done: ret
  const Code countInDr0 = MovEdx(StableDevice::kPort) +
                          Code{0xEC, 0x0F, 0x21, 0xC0, 0x48, 0xFF, 0xC0, 0x0F, 0x23, 0xC0, 0x48, 0x3D} + Imm32(1000) +
                          Code{0x73, 0x04, 0x31, 0xC0, 0xEB, 0xEA} + kRet;
  Code code = kZeroEax + kRet;
  code.resize(16, 0x90);
  std::vector<std::tuple<std::optional<uint64_t>, size_t, sbsim::TimeNs>> runs;
  for (bool skip : {true, false}) {
    SyntheticBoard board(code + countInDr0);
    board.machine().AddDevice<StableDevice>(board.machine());
    board.machine().SkipIdlePolls(skip);
    board.machine().HostStackHanded(false);  // as sbsim runs it: only the guest's own memory is compared
    auto count = board.At<uint64_t(EFIAPI *)()>(16);
    std::optional<uint64_t> counted = board.machine().Call([&] { return count(); });
    size_t reads = 0;
    for (const sbsim::PortAccess &access : board.machine().recorder().ports) {
      reads += access.port == StableDevice::kPort ? access.count : 0;
    }
    runs.emplace_back(counted, reads, board.machine().clock().Now());
  }
  EXPECT_EQ(std::optional<uint64_t>(1000), std::get<0>(runs[1]));
  EXPECT_EQ(1000u, std::get<1>(runs[1]));
  EXPECT_EQ(runs[1], runs[0]) << "the count, the reads and the time with the skip against without";
}

// Host memory the image has read stays lent to later calls only while the host
// holds it: a page the host unmaps between two calls is a guest fault in the
// second, and a machine's pool is not writable for the next machine's guest.
TEST(EmulatedProcessor, MemoryLentToAnEarlierCallIsCheckedBeforeTheNextOne) {
  // read(address): mov rax, [rcx]; ret        write(address): mov byte [rcx], 0x5A; ret
  const Code read = {0x48, 0x8B, 0x01, 0xC3};
  const Code write = {0xC6, 0x01, 0x5A, 0xC3};
  SyntheticBoard board(kZeroEax + kRet + read + write);
  ASSERT_EQ(std::optional<EFI_STATUS>(0), board.EntryStatus());
  sbsim::Machine &machine = board.machine();
  auto readAt = board.At<uint64_t(EFIAPI *)(const void *)>(3);
  auto writeAt = board.At<uint64_t(EFIAPI *)(void *)>(7);

  void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, page);
  *static_cast<uint64_t *>(page) = 0x0123456789ABCDEF;
  EXPECT_EQ(std::optional<uint64_t>(0x0123456789ABCDEF), machine.Call([&] { return readAt(page); }));
  munmap(page, 4096);
  EXPECT_EQ(std::nullopt, machine.Call([&] { return readAt(page); }));
  ASSERT_EQ(1u, machine.recorder().faults.size());
  EXPECT_EQ(reinterpret_cast<uint64_t>(page), machine.recorder().faults[0].address);

  // Another machine on this thread has a pool of its own while this one lives.
  void *block = nullptr;
  ASSERT_EQ(EFI_SUCCESS, machine.boot().AllocatePool(EfiBootServicesData, 64, &block, 0));
  EXPECT_EQ(std::optional<uint64_t>(0), machine.Call([&] { return writeAt(block); }));
  EXPECT_EQ(0x5A, *static_cast<uint8_t *>(block));
  {
    sbsim::SimulatedBoard other(sbtest::MinimalBoard());
    void *otherBlock = nullptr;
    ASSERT_EQ(EFI_SUCCESS, other.machine().boot().AllocatePool(EfiBootServicesData, 64, &otherBlock, 0));
    ASSERT_NE(other.machine().pool().Arena(), machine.pool().Arena());
  }
  EXPECT_EQ(std::optional<uint64_t>(0), machine.Call([&] { return writeAt(block); }));
}

// Pages lent apart, with unmapped memory between them, are checked across the
// holes before each call: when the host unmaps the middle one, only that one
// is gone, and both beside it still read what they hold, in any order.
TEST(EmulatedProcessor, OfPagesLentApartOnlyTheOneTheHostUnmapsIsGone) {
  const Code read = {0x48, 0x8B, 0x01, 0xC3};  // mov rax, [rcx]; ret
  SyntheticBoard board(kZeroEax + kRet + read);
  ASSERT_EQ(std::optional<EFI_STATUS>(0), board.EntryStatus());
  sbsim::Machine &machine = board.machine();
  auto readAt = board.At<uint64_t(EFIAPI *)(const void *)>(3);

  // Pages 0, 2 and 4 of five stay mapped, each a mapping of its own.
  auto *span = static_cast<uint8_t *>(mmap(nullptr, 5 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void *>(span));
  munmap(span + 4096, 4096);
  munmap(span + 3 * 4096, 4096);
  uint8_t *pages[] = {span, span + 2 * 4096, span + 4 * 4096};
  for (uint64_t i = 0; i < 3; i++) {
    *reinterpret_cast<uint64_t *>(pages[i]) = 0x1111 * (i + 1);
  }
  for (int round = 0; round < 2; round++) {  // the second round's checks know the holes
    for (uint64_t i = 0; i < 3; i++) {
      EXPECT_EQ(std::optional<uint64_t>(0x1111 * (i + 1)), machine.Call([&] { return readAt(pages[i]); }));
    }
  }
  munmap(pages[1], 4096);
  EXPECT_EQ(std::optional<uint64_t>(0x3333), machine.Call([&] { return readAt(pages[2]); }));
  EXPECT_EQ(std::optional<uint64_t>(0x1111), machine.Call([&] { return readAt(pages[0]); }));
  EXPECT_EQ(std::nullopt, machine.Call([&] { return readAt(pages[1]); }));
  ASSERT_EQ(1u, machine.recorder().faults.size());
  EXPECT_EQ(reinterpret_cast<uint64_t>(pages[1]), machine.recorder().faults[0].address);
  EXPECT_EQ(std::optional<uint64_t>(0x3333), machine.Call([&] { return readAt(pages[2]); }));
  munmap(pages[0], 4096);
  munmap(pages[2], 4096);
}

// What the services may read and write for the image, as its own accesses find it.
TEST(EmulatedProcessor, TheGuestsReadableAndWritableMemoryIsAskedOfTheProcessor) {
  SyntheticBoard board(kZeroEax + kRet);
  ASSERT_EQ(std::optional<EFI_STATUS>(0), board.EntryStatus());
  sbsim::Machine &machine = board.machine();
  auto *image = dynamic_cast<const sbsim::FirmwareImage *>(machine.image());
  ASSERT_NE(nullptr, image);
  sbsim::Emulator &processor = *image->Processor();
  void *block = nullptr;
  ASSERT_EQ(EFI_SUCCESS, machine.boot().AllocatePool(EfiBootServicesData, 64, &block, 0));
  uint64_t local = 0;
  const uint64_t text = board.TextAddress(0);
  const uint64_t data = reinterpret_cast<uint64_t>(board.Base()) + SyntheticPe::kDataRva;
  struct Case {
    const char *name;
    uint64_t address;
    size_t size;
    bool read, write;
  } cases[] = {
      {"image code", text, 16, true, false},
      {"image data", data, 16, true, true},
      {"image headers", reinterpret_cast<uint64_t>(board.Base()), 16, true, false},
      {"from code into data", data - 8, 16, true, false},
      {"from data into the relocations", data + SyntheticPe::kDataVirtualSize - 8, 16, true, false},
      {"pool", reinterpret_cast<uint64_t>(block), 64, true, true},
      {"the host's data", reinterpret_cast<uint64_t>(&gHostData), 8, true, false},
      {"a board made with new (its tables)", sbsim::HostObjectArena::Range().first, 64, true, false},
      {"the calling thread's stack", reinterpret_cast<uint64_t>(&local), 8, true, true},
      {"null", 0, 1, false, false},
      {"wrapping around", ~uint64_t{0} - 3, 8, false, false},
      {"nothing", 0, 0, true, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.read, processor.GuestMayRead(c.address, c.size)) << c.name;
    EXPECT_EQ(c.write, processor.GuestMayWrite(c.address, c.size)) << c.name;
  }
}

TEST(EmulatedProcessorDeathTest, AHostFaultStaysFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SyntheticBoard board(kZeroEax + kRet);
        *static_cast<volatile int *>(nullptr) = 1;
      },
      "");
}

}  // namespace
