// Helpers for tests of the debug output: the probe table of a booted probe
// image and the text on each UART's line.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/BootedBoard.h"
#include "Support/DebugProbe.h"
#include "Support/PortTrace.h"

namespace sbtest {

inline const DebugProbe &Probe(BootedBoard &board) {
  const auto *probe = static_cast<const DebugProbe *>(board.machine().ImageSymbol(DEBUG_PROBE_SYMBOL));
  if (probe == nullptr) {
    ADD_FAILURE() << "the booted image is not a probe image";
    static const DebugProbe none{};
    return none;
  }
  return *probe;
}

// Everything sent so far on the UART known by this base at reset, once both
// transmitters have drained.
inline std::string Wire(BootedBoard &board, uint16_t resetBase) {
  board.debug().DrainUarts(board.machine());
  return resetBase == 0x3F8 ? board.debug().uartA->Text() : board.debug().uartB->Text();
}

}  // namespace sbtest
