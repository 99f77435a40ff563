// The test fixture's building block: a board in a few lines, booted on a host
// image, with the service protocol at hand.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Board/SimulatedBoard.h"

namespace sbtest {

// The image the scenarios boot unless they name one: the host image, or the
// firmware image when the scenarios are built to run on the shipped binary.
#ifndef SB_DEFAULT_IMAGE
#define SB_DEFAULT_IMAGE "SbServiceProtocolDxe.so"
#endif

// An image of the build by file name; the default is the image as configured.
inline std::string ImagePath(const std::string &name = SB_DEFAULT_IMAGE) {
  return std::string(SB_IMAGE_DIR) + "/" + name;
}

// A board whose sibling protocols are all installed with neutral content.
inline sbsim::Board MinimalBoard() { return sbsim::NeutralBoard("test"); }

class BootedBoard {
 public:
  // beforeBoot, when given, acts on the machine once it is built and before the
  // entry point runs (to hand in a HOB list, poke a register, raise the TPL).
  explicit BootedBoard(const sbsim::Board &board, const std::string &image = ImagePath(),
                       const std::function<void(sbsim::SimulatedBoard &)> &beforeBoot = {})
      : simulated_(board) {
    if (beforeBoot) {
      beforeBoot(simulated_);
    }
    entryStatus_ = simulated_.Boot(image);
    EXPECT_TRUE(simulated_.machine().loadError().empty()) << simulated_.machine().loadError();
  }

  sbsim::SimulatedBoard &simulated() { return simulated_; }
  sbsim::Machine &machine() { return simulated_.machine(); }
  sbsim::Siblings &siblings() { return simulated_.siblings(); }
  sbsim::DebugHardware &debug() { return simulated_.debug(); }
  sbsim::Recorder &recorder() { return simulated_.machine().recorder(); }
  std::optional<EFI_STATUS> EntryStatus() const { return entryStatus_; }
  SbServiceProtocol *Service() { return simulated_.Service(); }

  // Calls into the image the way another driver would, with the watchdog armed.
  template <typename Fn>
  auto Call(Fn &&fn) {
    return simulated_.machine().Call(std::forward<Fn>(fn));
  }

 private:
  sbsim::SimulatedBoard simulated_;
  std::optional<EFI_STATUS> entryStatus_;
};

}  // namespace sbtest
