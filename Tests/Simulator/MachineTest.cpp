// The port bus, virtual time and the watchdog.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Devices/PmTimer.h"
#include "Machine/Machine.h"
#include "Support/PortTrace.h"
#include <Library/BaseLib.h>
#include <Library/IoLib.h>

namespace {

using sbsim::Direction;
using sbsim::Machine;

TEST(PortBus, AnUnclaimedPortReadsAllOnesAtEveryWidthAndEveryAccessIsRecorded) {
  Machine machine;
  EXPECT_EQ(0xFFu, IoRead8(0x80));
  EXPECT_EQ(0xFFFFu, CpuIoRead16(0x82));
  EXPECT_EQ(0xFFFFFFFFu, CpuIoRead32(0x84));
  IoWrite8(0x80, 0x12);
  const auto &ports = machine.recorder().ports;
  ASSERT_EQ(4u, ports.size());
  EXPECT_EQ(32, ports[2].width);
  EXPECT_EQ(Direction::Write, ports[3].direction);
  EXPECT_EQ(0x12u, ports[3].value);
  EXPECT_STREQ("unclaimed", ports[3].device);
  EXPECT_EQ(4 * sbsim::kNsPerUs, machine.clock().Now());
}

// The PM timer's register behind a device that does not say its reads follow
// from the time: the bus records each value as it comes.
class UncountedTimer final : public sbsim::PortDevice {
 public:
  explicit UncountedTimer(const sbsim::Clock &clock) : timer_(clock) {}
  const char *Name() const override { return "PM timer"; }
  uint32_t Read(uint16_t offset, unsigned width) override { return timer_.Read(offset, width); }
  void Write(uint16_t, unsigned, uint32_t) override {}

 private:
  sbsim::PmTimer timer_;
};

struct Access {
  sbsim::TimeNs time;
  uint16_t port;
  uint8_t width;
  uint32_t value;
  uint32_t count;
  sbsim::TimeNs strideNs;
  bool operator==(const Access &) const = default;
};

// A busy wait on the PM timer is one record entry however many reads it
// makes, each read's value recoverable from it; as runs of identical reads it
// is the record a device that is not known to count leaves. At 1 us a read
// every value differs; at 100 ns values repeat; a pause changes the stride.
TEST(PortBus, ReadsOfACountingDeviceAreOneEntryThatGivesBackEveryValue) {
  for (sbsim::TimeNs accessNs : {sbsim::TimeNs{1000}, sbsim::TimeNs{100}}) {
    sbsim::MachineOptions options;
    options.portAccessNs = accessNs;
    std::vector<uint32_t> values[2];
    std::vector<Access> runs[2];
    std::vector<sbsim::PortAccess> entries;
    for (int counted = 0; counted < 2; counted++) {
      Machine machine(options);
      if (counted) {
        machine.bus().Claim(sbsim::PmTimer::kPort, 4, &machine.AddDevice<sbsim::PmTimer>(machine.clock()));
      } else {
        machine.bus().Claim(sbsim::PmTimer::kPort, 4, &machine.AddDevice<UncountedTimer>(machine.clock()));
      }
      for (int i = 0; i < 3000; i++) values[counted].push_back(CpuIoRead32(sbsim::PmTimer::kPort));
      machine.AdvanceTime(37);
      for (int i = 0; i < 40; i++) values[counted].push_back(IoRead8(sbsim::PmTimer::kPort + 1));
      sbsim::ForEachIdenticalRun(machine.recorder().ports, [&](const sbsim::PortAccess &a) {
        runs[counted].push_back({a.time, a.port, a.width, a.value, a.count, a.strideNs});
      });
      if (counted) {
        entries = sbtest::PortEntries(machine.recorder());
        EXPECT_EQ(2u, machine.recorder().ports.size()) << accessNs << " ns a read";
      }
    }
    EXPECT_EQ(values[0], values[1]);
    EXPECT_TRUE(runs[0] == runs[1]) << accessNs << " ns a read";
    ASSERT_EQ(values[1].size(), entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
      EXPECT_EQ(values[1][i], entries[i].value) << "read " << i;
    }
  }
}

// A stuck byte of the PM timer's register is in every read and in the record.
TEST(PortBus, AStuckRegisterOfACountingDeviceShowsInItsReadsAndTheirRecord) {
  Machine machine;
  machine.bus().Claim(sbsim::PmTimer::kPort, 4, &machine.AddDevice<sbsim::PmTimer>(machine.clock()));
  CpuIoRead32(sbsim::PmTimer::kPort);
  machine.bus().Stick(sbsim::PmTimer::kPort + 1, 0xA5);
  std::vector<uint32_t> values;
  for (int i = 0; i < 100; i++) values.push_back(CpuIoRead32(sbsim::PmTimer::kPort));
  std::vector<sbsim::PortAccess> entries = sbtest::PortEntries(machine.recorder());
  ASSERT_EQ(101u, entries.size());
  for (size_t i = 0; i < values.size(); i++) {
    EXPECT_EQ(0xA5u, (values[i] >> 8) & 0xFF) << "read " << i;
    EXPECT_EQ(values[i], entries[i + 1].value) << "read " << i;
  }
}

// A device that answers one value, to claim over the PM timer.
struct Constant final : sbsim::PortDevice {
  const char *Name() const override { return "over"; }
  uint32_t Read(uint16_t, unsigned) override { return 0x5A; }
  void Write(uint16_t, unsigned, uint32_t) override {}
};

// What a run of PM-timer reads left: the values, whether each call returned,
// the faults, the time and the record as runs of identical reads.
struct TimerRun {
  std::vector<uint32_t> values;
  std::vector<bool> returned;
  std::vector<std::string> faults;
  sbsim::TimeNs end = 0;
  std::vector<Access> runs;
  bool operator==(const TimerRun &) const = default;
};

// Busy waits on the PM timer with something between their reads that the
// short path of a counting run, or the primitive answering them on its own,
// must not step over: a fault or service calls against their limits, the
// access, time and watchdog limits met in a run, time passing, a call
// starting or nested, the record emptied, the time read, another port read,
// a device claimed over the timer's port through a bus held from before.
// Each ends as the same waits on a device not known to count, read through
// the primitive or the machine.
TEST(PortBus, ABusyWaitOnTheTimerMeetsEveryLimitAndEventAsOneOnAnUncountedDevice) {
  using Step = std::function<void(Machine &, const std::function<void()> &)>;
  struct Case {
    const char *name;
    std::function<void(sbsim::MachineOptions &)> limit;
    Step step;  // between stretches of reads
  };
  auto fault = [](Machine &machine, const std::function<void()> &) {
    machine.recorder().AddFault(machine.clock().Now(), sbsim::FaultKind::GuestError, "between reads");
  };
  auto serviceCall = [](Machine &machine, const std::function<void()> &) {
    uint8_t byte = 0;
    machine.systemTable()->BootServices->SetMem(&byte, 1, 0);
  };
  auto nothing = [](Machine &, const std::function<void()> &) {};
  auto timeRead = [](Machine &machine, const std::function<void()> &) {
    sbsim::TimeNs now = machine.clock().Now();
    machine.recorder().AddFault(now, sbsim::FaultKind::GuestError, "the time read between reads");
  };
  auto claimOver = [](Machine &machine, const std::function<void()> &reads) {
    sbsim::PortBus &bus = machine.bus();
    auto &over = machine.AddDevice<Constant>();
    reads();
    bus.Claim(sbsim::PmTimer::kPort, 4, &over);
    reads();
    bus.Unclaim(&over);
  };
  const Case cases[] = {
      {"fault limit", [](sbsim::MachineOptions &o) { o.maxFaults = 1; }, fault},
      {"service-call limit", [](sbsim::MachineOptions &o) { o.maxServiceCalls = 1; }, serviceCall},
      {"access limit", [](sbsim::MachineOptions &o) { o.maxPortAccesses = 130; }, nothing},
      {"time limit", [](sbsim::MachineOptions &o) { o.maxRunNs = 170 * sbsim::kNsPerUs + 500; }, nothing},
      {"watchdog", [](sbsim::MachineOptions &o) { o.watchdogNs = 45 * sbsim::kNsPerUs; }, nothing},
      {"time passing", [](sbsim::MachineOptions &) {}, [](Machine &m, const std::function<void()> &) { m.AdvanceTime(1); }},
      {"a nested call", [](sbsim::MachineOptions &o) { o.watchdogNs = 70 * sbsim::kNsPerUs; },
       [](Machine &m, const std::function<void()> &reads) { m.Call(reads); }},
      {"record emptied", [](sbsim::MachineOptions &) {}, [](Machine &m, const std::function<void()> &) { m.recorder().ports.clear(); }},
      {"time read", [](sbsim::MachineOptions &) {}, timeRead},
      {"another port", [](sbsim::MachineOptions &) {}, [](Machine &, const std::function<void()> &) { IoRead8(0x80); }},
      {"a claim over the timer", [](sbsim::MachineOptions &) {}, claimOver},
  };
  for (const Case &c : cases) {
    TimerRun runs[3];  // uncounted, counted through the primitive, counted through the machine
    for (int kind = 0; kind < 3; kind++) {
      sbsim::MachineOptions options;
      c.limit(options);
      Machine machine(options);
      if (kind == 0) {
        machine.bus().Claim(sbsim::PmTimer::kPort, 4, &machine.AddDevice<UncountedTimer>(machine.clock()));
      } else {
        machine.bus().Claim(sbsim::PmTimer::kPort, 4, &machine.AddDevice<sbsim::PmTimer>(machine.clock()));
      }
      TimerRun &run = runs[kind];
      auto reads = [&] {
        for (int i = 0; i < 20; i++) {
          run.values.push_back(kind == 1 ? CpuIoRead32(sbsim::PmTimer::kPort)
                                         : machine.PortRead(sbsim::PmTimer::kPort, 32));
        }
      };
      reads();  // outside any call, then on into the first
      for (int call = 0; call < 4; call++) {
        run.returned.push_back(machine.Call([&] {
          for (int stretch = 0; stretch < 3; stretch++) {
            reads();
            c.step(machine, reads);
          }
        }).has_value());
      }
      for (const sbsim::Fault &f : machine.recorder().faults) {
        run.faults.push_back(std::to_string(f.time) + " " + f.text);
      }
      run.end = machine.clock().Now();
      sbsim::ForEachIdenticalRun(machine.recorder().ports, [&](const sbsim::PortAccess &a) {
        run.runs.push_back({a.time, a.port, a.width, a.value, a.count, a.strideNs});
      });
    }
    EXPECT_TRUE(runs[0] == runs[1]) << c.name << ", through the primitive";
    EXPECT_TRUE(runs[0] == runs[2]) << c.name << ", through the machine";
    EXPECT_FALSE(runs[0].values.empty()) << c.name;
  }
}

// A device claiming the PM timer's port in the middle of a busy wait answers
// the next read, and giving the port back hands it to the timer again.
TEST(PortBus, AClaimInTheMiddleOfACountingRunTakesTheNextRead) {
  Machine machine;
  machine.bus().Claim(sbsim::PmTimer::kPort, 4, &machine.AddDevice<sbsim::PmTimer>(machine.clock()));
  for (int i = 0; i < 5; i++) CpuIoRead32(sbsim::PmTimer::kPort);
  auto &over = machine.AddDevice<Constant>();
  machine.bus().Claim(sbsim::PmTimer::kPort, 4, &over);
  EXPECT_EQ(0x5Au, CpuIoRead32(sbsim::PmTimer::kPort));
  machine.bus().Unclaim(&over);
  uint32_t timer = CpuIoRead32(sbsim::PmTimer::kPort);
  EXPECT_EQ(sbsim::PmTimer::ValueAt(machine.clock().Now(), sbsim::PmTimer::kPort, 32), timer);
  const auto &ports = machine.recorder().ports;
  ASSERT_EQ(3u, ports.size());
  EXPECT_EQ(5u, ports[0].count);
  EXPECT_STREQ("over", ports[1].device);
  EXPECT_STREQ("PM timer", ports[2].device);
}

TEST(Watchdog, ACallThatNeverReturnsIsStoppedAndTheFaultNamesThePortItPolled) {
  sbsim::MachineOptions options;
  options.watchdogNs = 5 * sbsim::kNsPerMs;
  Machine machine(options);
  auto result = machine.Call([] {
    while (IoRead8(0x3FD) != 0x60) {
    }
    return 1;
  });
  EXPECT_FALSE(result.has_value());
  ASSERT_EQ(1u, machine.recorder().faults.size());
  EXPECT_NE(std::string::npos, machine.recorder().faults[0].text.find("port 0x3FD"));
  // The machine goes on: the next call gets a new budget.
  EXPECT_EQ(std::optional<int>(7), machine.Call([] { return 7; }));
}

TEST(Watchdog, AStallInsideACallEndsAtTheDeadlineAndTheCallIsStopped) {
  sbsim::MachineOptions options;
  options.watchdogNs = 5 * sbsim::kNsPerMs;
  Machine machine(options);
  EFI_BOOT_SERVICES *bs = machine.systemTable()->BootServices;
  EXPECT_FALSE(machine.Call([bs] { return bs->Stall(~UINTN{0}); }));
  ASSERT_EQ(1u, machine.recorder().FaultCount(sbsim::FaultKind::Watchdog));
  EXPECT_EQ(options.watchdogNs + 1, machine.clock().Now());
  // A stall short of the budget just lets its time pass.
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), machine.Call([bs] { return bs->Stall(1000); }));
  EXPECT_EQ(options.watchdogNs + 1 + sbsim::kNsPerMs, machine.clock().Now());
}

TEST(VirtualTime, SaturatesAtItsMaximumInsteadOfWrapping) {
  Machine machine;
  machine.AdvanceTime(sbsim::kMaxTimeNs - 5);
  machine.AdvanceTime(sbsim::MicrosecondsToNs(~uint64_t{0}));
  EXPECT_EQ(sbsim::kMaxTimeNs, machine.clock().Now());
  machine.AdvanceTime(1);
  EXPECT_EQ(sbsim::kMaxTimeNs, machine.clock().Now());
}

// The limits hold for the whole run: the call that reaches one is stopped,
// the fault is recorded once, and no later call runs.
TEST(RunLimits, TheCallThatReachesALimitAndEveryLaterOneAreStopped) {
  for (bool byTime : {false, true}) {
    sbsim::MachineOptions options;
    options.maxPortAccesses = byTime ? options.maxPortAccesses : 1000;
    options.maxRunNs = byTime ? 3 * sbsim::kNsPerMs : options.maxRunNs;
    Machine machine(options);
    EXPECT_EQ(std::optional<int>(1), machine.Call([] { return IoRead8(0x80) == 0xFF ? 1 : 0; }));
    int calls = 0;
    auto spinner = [&calls] {
      calls++;
      for (int i = 0; i < 5000; ++i) IoRead8(0x80);
    };
    EXPECT_FALSE(machine.Call(spinner)) << byTime;
    EXPECT_FALSE(machine.Call(spinner)) << byTime;
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(machine.LimitReached());
    EXPECT_EQ(1u, machine.recorder().FaultCount(sbsim::FaultKind::ResourceLimit));
    EXPECT_EQ(1u, machine.recorder().faults.size());
  }
}

// The services that may run at TPL_NOTIFY and below, called above it, are a
// guest error each and are still served.
TEST(TplRules, AServiceCalledAboveItsHighestTplIsRecordedAndStillServed) {
  Machine machine;
  EFI_BOOT_SERVICES *bs = machine.systemTable()->BootServices;
  EFI_GUID guid = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  void *buffer = nullptr;
  EFI_EVENT event = nullptr;
  void *interface = nullptr;
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 8, &buffer));
  EXPECT_EQ(0u, machine.recorder().faults.size());  // TPL_NOTIFY itself is allowed
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(EFI_SUCCESS, bs->FreePool(buffer));
  EXPECT_EQ(EFI_SUCCESS, bs->CreateEvent(0, 0, nullptr, nullptr, &event));
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateProtocol(&guid, nullptr, &interface));
  bs->Stall(1);  // allowed up to TPL_HIGH_LEVEL
  bs->RestoreTPL(old);
  EXPECT_EQ(EFI_SUCCESS, bs->CloseEvent(event));
  EXPECT_EQ(3u, machine.recorder().FaultCount(sbsim::FaultKind::GuestError));
  EXPECT_EQ(3u, machine.recorder().faults.size());
}

TEST(Cpu, CpuidLeaf1CarriesTheApicIdAndTheInterruptFlagIsTheMachines) {
  Machine machine;
  machine.cpu().SetApicId(0x50);
  UINT32 ebx = 0;
  AsmCpuid(1, nullptr, &ebx, nullptr, nullptr);
  EXPECT_EQ(0x50u, ebx >> 24);
  DisableInterrupts();
  EXPECT_FALSE(GetInterruptState());
  EnableInterrupts();
  EXPECT_TRUE(GetInterruptState());
  CpuBreakpoint();
  EXPECT_EQ(1u, machine.recorder().breakpoints);
}

}  // namespace
