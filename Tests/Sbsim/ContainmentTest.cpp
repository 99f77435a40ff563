// Drivers that misbehave: each misdeed becomes a recorded fault of its kind,
// the run ends with exit status 1 and a report, and sbsim itself goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BoardFile.h"
#include "Cli.h"
#include "Run.h"

namespace {

using sbsim::FaultKind;

std::string Image(const std::string &name) { return std::string(SB_IMAGE_DIR) + "/" + name + ".so"; }

struct Misdeed {
  const char *image;
  FaultKind kind;
  bool nullPage;  // the fault's address lies in the first page (a null dereference)
};

class Containment : public ::testing::TestWithParam<Misdeed> {};

TEST_P(Containment, AMisbehavingDriverIsARecordedFaultAndSbsimGoesOn) {
  const Misdeed &misdeed = GetParam();
  std::string image = Image(misdeed.image);

  // In the run's record: one fault of the kind (a watchdog after a stall may
  // follow a stall, nothing else), and the entry stopped or returned.
  sbsim::BoardFile file = sbsim::BuiltinBoard();
  file.script.clear();
  sbsim::Run run(file, {image, {}});
  ASSERT_TRUE(run.Execute()) << run.LoadError();
  const sbsim::Recorder &recorder = run.machine().recorder();
  ASSERT_EQ(1u, recorder.FaultCount(misdeed.kind)) << misdeed.image;
  EXPECT_EQ(1u, recorder.faults.size()) << recorder.faults.back().text;
  for (const sbsim::Fault &fault : recorder.faults) {
    if (fault.kind == misdeed.kind && misdeed.nullPage) {
      EXPECT_LT(fault.address, 0x1000u);
    }
  }
  // The machine still serves a further call after a stopped one.
  EXPECT_EQ(7, run.machine().Call([] { return 7; }));

  // The command: exit status 1 and a report that lists the fault.
  const char *argv[] = {"sbsim", "--image", image.c_str()};
  std::ostringstream out, err;
  EXPECT_EQ(1, sbsim::SbsimMain(3, argv, out, err)) << err.str();
  EXPECT_NE(std::string::npos, out.str().find("faults")) << out.str();
}

INSTANTIATE_TEST_SUITE_P(
    Misdeeds, Containment,
    ::testing::Values(Misdeed{"MisbehavingNullRead", FaultKind::GuestFault, true},
                      Misdeed{"MisbehavingNullWrite", FaultKind::GuestFault, true},
                      Misdeed{"MisbehavingWildCall", FaultKind::GuestFault, false},
                      Misdeed{"MisbehavingCopyFromNull", FaultKind::GuestFault, true},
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
                      Misdeed{"MisbehavingAllocateAtHighLevel", FaultKind::GuestError, false}),
    [](const ::testing::TestParamInfo<Misdeed> &info) { return std::string(info.param.image).substr(11); });

}  // namespace
