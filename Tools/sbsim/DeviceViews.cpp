// The UART and Super I/O models are added to the machine by
// SimulatedBoard::AddDebugHardware; until they are there their views are empty.
#include "DeviceViews.h"

#include <set>
#include <tuple>

#include "Simulator/Devices/BoardRegisterFile.h"
#include "Simulator/Devices/FchGpio.h"

namespace sbsim {
namespace {

using PinKey = std::tuple<uint8_t, uint8_t, uint8_t>;  // socket, die, pin

// The pins the board lists and those whose level the run changed.
std::set<PinKey> PinsOfInterest(SimulatedBoard &board, bool outputsOnly) {
  // The set drops duplicates, such as a listed pin that also changed, and sorts by socket, die and
  // pin, so the views come out in the same order whatever the order of the edges. With
  // outputsOnly, edges of other signals add no pin, but the pins the board lists stay in.
  std::set<PinKey> pins;
  for (const GpioPinSpec &pin : board.board().gpio) pins.insert({pin.socket, pin.die, pin.pin});
  for (const PinEdge &edge : board.machine().recorder().pins) {
    if (!outputsOnly || edge.signal == PinSignal::Output) pins.insert({edge.socket, edge.die, edge.pin});
  }
  return pins;
}

}  // namespace

std::optional<UartView> UartState(SimulatedBoard &, uint16_t) { return std::nullopt; }

TimeNs UartDrainNs(SimulatedBoard &) { return 0; }

std::optional<SuperIoView> SuperIoState(SimulatedBoard &) { return std::nullopt; }

std::map<uint8_t, uint8_t> BoardRegisterState(SimulatedBoard &board) {
  std::map<uint8_t, uint8_t> registers;
  // The counter is wider than the register index, because a uint8_t could never reach a count of
  // 256 and the loop would not end.
  for (size_t index = 0; index < BoardRegisterFile::kRegisterCount; ++index) {
    registers[static_cast<uint8_t>(index)] = board.boardRegisterFile().Register(static_cast<uint8_t>(index));
  }
  return registers;
}

// Reads the control values as they stand at the time of the call. A pin whose socket and die have
// no bank is left out.
std::vector<GpioView> GpioState(SimulatedBoard &board) {
  std::vector<GpioView> pins;
  for (const auto &[socket, die, pin] : PinsOfInterest(board, false)) {
    if (FchGpio *bank = board.Gpio(socket, die)) {
      pins.push_back({socket, die, pin, bank->Control(pin)});
    }
  }
  return pins;
}

// Any nonzero level drives the pin high; the result is what SetPinLevel returns.
bool DriveGpioPin(SimulatedBoard &board, const GpioPinAddress &pin, uint8_t level) {
  return board.SetPinLevel(pin.socket, pin.die, pin.pin, level != 0);
}

std::vector<VcdSignal> GpioOutputSignals(SimulatedBoard &board) {
  std::vector<VcdSignal> signals;
  for (const auto &[socket, die, pin] : PinsOfInterest(board, true)) {
    VcdSignal signal{"gpio", "s" + std::to_string(socket) + "d" + std::to_string(die) + "_pin" + std::to_string(pin) +
                                 "_out",
                     1, 0, {}};
    // The starting level comes from the output value bit of the board's control word. A pin the
    // board does not list, known only by its edges, starts at 0.
    for (const GpioPinSpec &spec : board.board().gpio) {
      if (spec.socket == socket && spec.die == die && spec.pin == pin) {
        signal.initial = (spec.control & FchGpio::kOutputValue) != 0;
      }
    }
    // Edges are added in the order they were recorded, filtered down to the output edges of this
    // one pin.
    for (const PinEdge &edge : board.machine().recorder().pins) {
      if (edge.signal == PinSignal::Output && edge.socket == socket && edge.die == die && edge.pin == pin) {
        signal.changes.emplace_back(edge.time, edge.level ? 1 : 0);
      }
    }
    signals.push_back(std::move(signal));
  }
  return signals;
}

std::vector<VcdSignal> UartBusySignals(SimulatedBoard &) { return {}; }

}  // namespace sbsim
