// Helpers for tests of the debug output: the probe table of a booted probe
// image, the text on each UART's line, and slices of the port trace.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/BootedBoard.h"
#include "Support/DebugProbe.h"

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

// The port accesses recorded from entry `from` on, to ports in [first, last],
// one element an access (a run of identical polls gives one each).
inline std::vector<sbsim::PortAccess> Accesses(BootedBoard &board, size_t from, uint16_t first, uint16_t last) {
  std::vector<sbsim::PortAccess> result;
  const auto &ports = board.recorder().ports;
  for (size_t i = from; i < ports.size(); i++) {
    if (ports[i].port >= first && ports[i].port <= last) {
      for (uint32_t k = 0; k < ports[i].count; k++) {
        sbsim::PortAccess access = ports[i];
        access.time += k * access.strideNs;
        access.count = 1;
        access.strideNs = 0;
        result.push_back(access);
      }
    }
  }
  return result;
}

// (port, direction, value) of an access, for comparing sequences.
struct Access {
  uint16_t port;
  sbsim::Direction direction;
  uint32_t value;
  bool operator==(const Access &) const = default;
};

inline std::vector<Access> Simple(const std::vector<sbsim::PortAccess> &accesses) {
  std::vector<Access> result;
  for (const auto &access : accesses) {
    result.push_back({access.port, access.direction, access.value});
  }
  return result;
}

inline std::ostream &operator<<(std::ostream &out, const Access &access) {
  char text[48];
  std::snprintf(text, sizeof text, "%s 0x%X = 0x%X", access.direction == sbsim::Direction::Read ? "in" : "out",
                access.port, access.value);
  return out << text;
}

}  // namespace sbtest
