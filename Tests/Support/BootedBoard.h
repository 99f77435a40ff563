// The test fixture's building block: a board in a few lines, booted on a host
// image, with the service protocol at hand.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "Simulator/SimulatedBoard.h"

namespace sbtest {

// A host image of the build by file name; the default is the image as configured.
inline std::string ImagePath(const std::string &name = "SbServiceProtocolDxe.so") {
  return std::string(SB_IMAGE_DIR) + "/" + name;
}

// A board whose sibling protocols are all installed with neutral content.
inline sbsim::Board MinimalBoard() {
  sbsim::Board board;
  board.name = "test";
  board.usbPortTable = sbsim::UsbPortTableSpec{{}, {u"PciRoot(0x0)/Pci(0x7,0x1)"}};
  board.attributes = std::map<std::u16string, sbsim::AttributeValue>{};
  board.systemId = 2042;
  board.usbPortControl = true;
  board.mc5744 = true;
  return board;
}

class BootedBoard {
 public:
  explicit BootedBoard(const sbsim::Board &board, const std::string &image = ImagePath()) : simulated_(board) {
    entryStatus_ = simulated_.Boot(image);
    EXPECT_TRUE(simulated_.machine().LoadError().empty()) << simulated_.machine().LoadError();
  }

  sbsim::SimulatedBoard &simulated() { return simulated_; }
  sbsim::Machine &machine() { return simulated_.machine(); }
  sbsim::Siblings &siblings() { return simulated_.siblings(); }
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
