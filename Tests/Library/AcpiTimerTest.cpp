// MicroSecondDelay on the simulated PM timer: never shorter than asked and at
// most two ticks and two polls longer, across the 24-bit wrap and with polls far apart.
#include <gtest/gtest.h>

#include "Machine/PortMap.h"
#include "Machine/Machine.h"
#include "Library/AssertionLog.h"
#include <Library/TimerLib.h>

namespace {

using sbsim::kNsPerMs;
using sbsim::kNsPerSecond;
using sbsim::kNsPerUs;
using sbsim::TimeNs;

constexpr TimeNs kTickNs = 280;             // 1 / 3579545 Hz, rounded up
constexpr TimeNs kWrapNs = 4686968875;      // 2^24 ticks

struct Delay {
  TimeNs portAccessNs;
  TimeNs start;
  UINTN microSeconds;
};

TimeNs Measure(const Delay &delay) {
  sbsim::MachineOptions options;
  options.portAccessNs = delay.portAccessNs;
  sbsim::Machine machine(options);
  sbsim::MapPorts(machine.bus(), machine.AddDevice<sbsim::PmTimer>(machine.clock()));
  machine.AdvanceTime(delay.start);
  EXPECT_EQ(delay.microSeconds, MicroSecondDelay(delay.microSeconds));
  return machine.clock().Now() - delay.start;
}

TEST(MicroSecondDelay, WaitsAtLeastTheTimeAskedWhereverInATickItStarts) {
  for (UINTN microSeconds : {1u, 2u, 7u, 100u, 1000u}) {
    for (TimeNs phase = 0; phase < kTickNs; phase += 10) {
      SCOPED_TRACE(testing::Message() << microSeconds << " us from " << phase << " ns");
      TimeNs waited = Measure({10, phase, microSeconds});
      EXPECT_GE(waited, microSeconds * kNsPerUs);
      EXPECT_LE(waited, microSeconds * kNsPerUs + 2 * kTickNs + 2 * 10);
    }
  }
}

TEST(MicroSecondDelay, SurvivesTheWrapOfThe24BitCount) {
  const Delay delays[] = {
      {10, kWrapNs - 5 * kNsPerUs, 10},                // wraps mid-wait
      {10, kWrapNs - 15, 3},                           // wraps between the first reads
      {1 * kNsPerUs, kWrapNs - 50 * kNsPerMs, 100000},  // the policy's wait, across the wrap
      {1 * kNsPerMs, 2 * kNsPerSecond, 6000000},       // longer than a whole wrap period
      {3 * kNsPerSecond, 0, 20000000},                 // polls 3 s apart, the count wrapping between some
  };
  for (const Delay &delay : delays) {
    SCOPED_TRACE(testing::Message() << delay.microSeconds << " us from " << delay.start << " ns, polls every "
                                    << delay.portAccessNs << " ns");
    TimeNs waited = Measure(delay);
    EXPECT_GE(waited, delay.microSeconds * kNsPerUs);
    EXPECT_LE(waited, delay.microSeconds * kNsPerUs + 2 * kTickNs + 2 * delay.portAccessNs);
  }
}

TEST(MicroSecondDelay, TheStartUpStepMakesNoHardwareAccess) {
  sbsim::Machine machine;
  EXPECT_EQ(EFI_SUCCESS, AcpiTimerLibConstructor());
  EXPECT_TRUE(machine.recorder().ports.empty());
}

}  // namespace
