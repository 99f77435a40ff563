// The report's access to device models: each function reads (or drives) one
// kind of device of a SimulatedBoard. A function whose device is not in the
// machine answers as if nothing was there: no text, no pins, no signals.
#pragma once
#include <optional>
#include <vector>

#include "BoardFiles/Script.h"
#include "Board/SimulatedBoard.h"
#include "Outputs/Vcd.h"
#include "Report/ReportViews.h"
#include "Report/Views.h"

namespace sbsim {

// The reset bases of the board's debug UARTs, first UART first (0x3F8, 0x2F8).
std::vector<uint16_t> UartBases(SimulatedBoard &board);

// The UART at base 0x3F8 or 0x2F8: the bytes it has sent as text, and its
// line-control, divisor, FIFO-control and modem-control registers.
std::optional<UartView> UartState(SimulatedBoard &board, uint16_t base);

// Virtual time until both UART transmitters are empty; the run lets it pass
// before the report is taken, so the text holds every byte written.
TimeNs UartDrainNs(SimulatedBoard &board);

// The driver's assertion lines (IsAssertionLine) on the first debug UART.
std::vector<ConsoleLine> AssertionLines(SimulatedBoard &board);

// Whether the Super I/O decodes logical devices 3 and 2 now.
std::optional<SuperIoView> SuperIoState(SimulatedBoard &board);


// Every FCH GPIO pin the board lists or the run changed, with its control
// register as it is now.
std::vector<GpioView> GpioState(SimulatedBoard &board);

// Drives a pin's input level (control bit 16); false when the board has no such die.
bool DriveGpioPin(SimulatedBoard &board, const GpioPinAddress &pin, uint8_t level);

// Waveforms of the GPIO outputs (each pin the board lists or the run drove)
// and of each UART's transmitter-busy line.
std::vector<VcdSignal> GpioOutputSignals(SimulatedBoard &board);
std::vector<VcdSignal> UartBusySignals(SimulatedBoard &board);

}  // namespace sbsim
