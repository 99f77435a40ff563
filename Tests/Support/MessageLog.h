// The driver's debug messages as they came out of the serial port: the text both
// UARTs carried since the last look, once their transmitters have drained.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "Board/SimulatedBoard.h"

namespace sbtest {

// Every level the driver's messages use.
inline constexpr uint32_t kAllMessageLevels = 0x80000040;

class MessageLog {
 public:
  explicit MessageLog(sbsim::SimulatedBoard &board) : board_(board) { Take(); }

  // The text sent since the previous Take (or since the log was made). Both UARTs
  // carry every message, so they must agree.
  std::string Take() {
    board_.debug().DrainUarts(board_.machine());
    std::string a = board_.debug().uartA->Text();
    std::string b = board_.debug().uartB->Text();
    EXPECT_EQ(a, b) << "the two UARTs carried different text";
    std::string fresh = a.substr(std::min(seen_, a.size()));
    seen_ = a.size();
    return fresh;
  }

 private:
  sbsim::SimulatedBoard &board_;
  size_t seen_ = 0;
};

}  // namespace sbtest
