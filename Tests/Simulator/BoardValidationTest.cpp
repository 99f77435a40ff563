// A board the builder cannot build is refused before anything is built, at the
// JSON path of the entry at fault, as the board-file loader refuses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Board/BoardValidation.h"
#include "Board/SimulatedBoard.h"

namespace {

// Each case spoils one entry of a valid two-die board and expects the SimulatedBoard constructor
// to throw a BoardRefusal naming that entry's JSON path. Entries are appended to the lists built
// here, so the indices in the expected paths depend on their lengths: two dies make an added one
// $.dies[2]. The unspoiled board must pass ValidateBoard, which shows that the refusals come from
// the spoiling alone.
sbsim::Board TwoDieBoard() {
  sbsim::Board board;
  board.dies = {{0, 0, 0x00, {}}, {0, 3, 0x60, {}}};
  board.gpio = {{0, 3, 0x05, 0x00010000}};
  board.pciFunctions = {{0, 0, 7, 1, u"PciRoot(0x0)/Pci(0x7,0x1)"},
                        {2, 0x41, 0, 3, u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)"}};
  return board;
}

// The path must match in full, the message only in part. A spoil function is a plain pointer, so
// its lambda cannot capture anything.
struct Refused {
  const char *name;
  void (*spoil)(sbsim::Board &);
  const char *path;
  const char *message;  // a part of the message
};

TEST(BoardValidation, TheBuilderRefusesWhatItCannotBuildAtTheEntryAtFault) {
  const std::vector<Refused> cases = {
      {"pin on an unlisted die", [](sbsim::Board &b) { b.gpio.push_back({1, 0, 3, 0}); }, "$.gpio[1]",
       "socket 1 die 0 is not among the dies"},
      {"two dies on one root bus", [](sbsim::Board &b) { b.dies[1].rootBus = 0; }, "$.dies[1].rootBus",
       "is the root bus of socket 0 die 0 already"},
      {"a die listed twice", [](sbsim::Board &b) { b.dies.push_back({0, 3, 0x70, {}}); }, "$.dies[2]",
       "listed twice"},
      {"a socket past the last", [](sbsim::Board &b) { b.dies.push_back({2, 0, 0x70, {}}); }, "$.dies[2].socket",
       "a socket is 0 to 1"},
      {"a function listed twice", [](sbsim::Board &b) { b.pciFunctions.push_back({2, 0x41, 0, 3, u"PciRoot(0x1)"}); },
       "$.pciFunctions[2]", "listed twice"},
      {"another function's device path, spelt otherwise",
       [](sbsim::Board &b) { b.pciFunctions.push_back({0, 0x43, 0, 0, u"PciRoot(0)/Pci(7,1)"}); },
       "$.pciFunctions[2].devicePath", "is the device path of $.pciFunctions[0] already"},
  };
  for (const Refused &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh board, so one case's damage cannot cause the next one's
    // refusal.
    sbsim::Board board = TwoDieBoard();
    c.spoil(board);
    try {
      // Reaching the line after the constructor means that nothing was thrown, which fails the
      // case.
      sbsim::SimulatedBoard simulated(board);
      ADD_FAILURE() << "the board was built";
    } catch (const sbsim::BoardRefusal &refusal) {
      EXPECT_EQ(c.path, refusal.path) << refusal.message;
      EXPECT_NE(std::string::npos, refusal.message.find(c.message)) << refusal.message;
    }
  }
  EXPECT_FALSE(sbsim::ValidateBoard(TwoDieBoard()));
}

}  // namespace
