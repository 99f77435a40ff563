// What the report shows of the devices: UART state and drain time, the Super
// I/O's routing, the board registers, GPIO pins and their waveforms, each read
// from the device models of the board that ran.
#include "Report/DeviceViews.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "Report/ReportFormat.h"
#include "Devices/FchGpio.h"
#include "Devices/SuperIo.h"
#include "Devices/Uart16550.h"

namespace sbsim {
namespace {

using PinKey = std::tuple<uint8_t, uint8_t, uint8_t>;  // socket, die, pin

// The pins the board lists and those whose level the run changed.
std::set<PinKey> PinsOfInterest(SimulatedBoard &board, bool outputsOnly) {
  // A set of tuples, so a pin that is both listed and changed, or changed many times, appears
  // once, and callers get pins sorted by socket, then die, then pin.
  std::set<PinKey> pins;
  for (const GpioPinSpec &pin : board.board().gpio) pins.insert({pin.socket, pin.die, pin.pin});
  for (const PinEdge &edge : board.machine().recorder().pins) {
    // Only the recorded edges are filtered. A listed pin stays in with outputsOnly set, even if
    // nothing drove its output.
    if (!outputsOnly || edge.signal == PinSignal::Output) pins.insert({edge.socket, edge.die, edge.pin});
  }
  return pins;
}

}  // namespace

namespace {

// Matches on the reset base, the same value UartBases returns; null when neither UART is present
// with that base.
Uart16550 *UartAt(SimulatedBoard &board, uint16_t base) {
  DebugHardware &debug = board.debug();
  for (Uart16550 *uart : {debug.uartA, debug.uartB}) {
    if (uart != nullptr && uart->ResetBase() == base) {
      return uart;
    }
  }
  return nullptr;
}

}  // namespace

// uartA comes before uartB and an absent one is skipped, so the front is uartB's base when only
// that UART exists. AssertionLines relies on this order.
std::vector<uint16_t> UartBases(SimulatedBoard &board) {
  std::vector<uint16_t> bases;
  for (Uart16550 *uart : {board.debug().uartA, board.debug().uartB}) {
    if (uart != nullptr) bases.push_back(uart->ResetBase());
  }
  return bases;
}

std::vector<ConsoleLine> AssertionLines(SimulatedBoard &board) {
  std::vector<ConsoleLine> assertions;
  const Recorder &recorder = board.machine().recorder();
  std::vector<uint16_t> bases = UartBases(board);
  // With no debug UART, front() on the empty vector would be undefined, so end() stands in and the
  // body is skipped, as it is for a UART the recorder has no entry for.
  if (auto line = bases.empty() ? recorder.uarts.end() : recorder.uarts.find(bases.front());
      line != recorder.uarts.end()) {
    for (ConsoleLine &console : ConsoleLines(line->second)) {
      if (IsAssertionLine(console.text)) assertions.push_back(std::move(console));
    }
  }
  return assertions;
}

std::optional<UartView> UartState(SimulatedBoard &board, uint16_t base) {
  Uart16550 *uart = UartAt(board, base);
  if (uart == nullptr) {
    return std::nullopt;
  }
  uart->Sync();
  return UartView{uart->Text(), uart->Lcr(), uart->Fcr(), uart->Mcr(), uart->Divisor()};
}

TimeNs UartDrainNs(SimulatedBoard &board) {
  TimeNs now = board.machine().clock().Now();
  // Starting from now keeps the result from going negative. The UARTs drain side by side, so the
  // later one counts, not the sum: at now = 1000 with idle times 400 and 1600 the answer is 600.
  TimeNs idle = now;
  for (Uart16550 *uart : {board.debug().uartA, board.debug().uartB}) {
    if (uart != nullptr) {
      idle = std::max(idle, uart->IdleAt());
    }
  }
  return idle - now;
}

std::optional<SuperIoView> SuperIoState(SimulatedBoard &board) {
  const SuperIo *superIo = board.debug().superIo;
  if (superIo == nullptr) {
    return std::nullopt;
  }
  return SuperIoView{superIo->Writes(), superIo->Active(SuperIo::kUartA), superIo->Active(SuperIo::kUartB)};
}

std::vector<GpioView> GpioState(SimulatedBoard &board) {
  std::vector<GpioView> pins;
  for (const auto &[socket, die, pin] : PinsOfInterest(board, false)) {
    // A pin on a die the board has no GPIO bank for is left out.
    if (FchGpio *bank = board.Gpio(socket, die)) {
      pins.push_back({socket, die, pin, bank->Control(pin)});
    }
  }
  return pins;
}

bool DriveGpioPin(SimulatedBoard &board, const GpioPinAddress &pin, uint8_t level) {
  // Any nonzero level drives the pin high.
  return board.SetPinLevel(pin.socket, pin.die, pin.pin, level != 0);
}

std::vector<VcdSignal> GpioOutputSignals(SimulatedBoard &board) {
  std::vector<VcdSignal> signals;
  for (const auto &[socket, die, pin] : PinsOfInterest(board, true)) {
    VcdSignal signal{"gpio", "s" + std::to_string(socket) + "d" + std::to_string(die) + "_pin" + std::to_string(pin) +
                                 "_out",
                     1, 0, {}};
    // The level before the first edge comes from the output-value bit of the listed control word.
    // A pin the board does not list keeps the initial value set above.
    for (const GpioPinSpec &spec : board.board().gpio) {
      if (spec.socket == socket && spec.die == die && spec.pin == pin) {
        signal.initial = (spec.control & FchGpio::kOutputValue) != 0;
      }
    }
    for (const PinEdge &edge : board.machine().recorder().pins) {
      if (edge.signal == PinSignal::Output && edge.socket == socket && edge.die == die && edge.pin == pin) {
        signal.changes.emplace_back(edge.time, edge.level ? 1 : 0);
      }
    }
    signals.push_back(std::move(signal));
  }
  return signals;
}

// A UART's transmitter is busy from the start bit of each frame to its stop
// bit's end; back-to-back frames make one busy stretch.
std::vector<VcdSignal> UartBusySignals(SimulatedBoard &board) {
  std::vector<VcdSignal> signals;
  for (const auto &[base, line] : board.machine().recorder().uarts) {
    char name[32];
    std::snprintf(name, sizeof name, "uart_%03x_tx_busy", base);
    VcdSignal signal{"uart", name, 1, 0, {}};
    for (const WireByte &byte : line.wire) {
      // Each byte leaves a falling edge last. If the next frame starts at that very time, the edge
      // is dropped and no new rise is added: 1000 ns frames at 0 and 1000 give a rise at 0 and a
      // fall at 2000, while one at 5000 adds its own pair. This needs the bytes in time order.
      if (!signal.changes.empty() && signal.changes.back().first == byte.time && signal.changes.back().second == 0) {
        signal.changes.pop_back();  // the line stays busy into the next frame
      } else {
        signal.changes.emplace_back(byte.time, 1);
      }
      signal.changes.emplace_back(byte.time + byte.frameNs, 0);
    }
    signals.push_back(std::move(signal));
  }
  return signals;
}

}  // namespace sbsim
