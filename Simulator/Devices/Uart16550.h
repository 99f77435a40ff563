// A 16550A UART, transmit side. Modelled: the register file (THR/RBR, IER,
// IIR/FCR, LCR with the divisor latch, MCR, LSR, MSR, SCR); a 16-byte transmit
// FIFO (a one-byte holding register while FIFOs are off) and the shift register
// draining in virtual time at the programmed divisor and frame (start bit, 5-8
// data bits, parity, 1/1.5/2 stop bits; bit time = divisor / 115200 s), so that
// LSR THRE and TEMT clear and set as on the chip; the THRE and modem-status
// interrupt identification; loopback (nothing reaches the line, MSR follows MCR).
// The 64-byte FIFO of later parts is not modelled: FCR bit 5 is ignored, as on
// the 16550A. Not modelled: the receiver (RBR reads 0, LSR never shows data or
// errors), break, and the interrupt line itself.
//
// The transmitter is computed lazily: at every access (and on Sync) the bytes
// whose time has come move from the FIFO to the line. Every byte put on the line
// is recorded with the time its start bit began, under the UART's base at reset.
// With FIFOs off a byte written while the holding register is full replaces the
// one waiting there; with FIFOs on a byte written into a full FIFO is dropped.
// Either way one byte is lost, and counted there.
#pragma once
#include <cstdint>
#include <string>

#include "Board/Board.h"
#include "Core/Clock.h"
#include "Core/PortBus.h"
#include "Core/Recorder.h"
#include "Devices/Uart16550Registers.h"

namespace sbsim {

// The transmit FIFO's bytes, oldest first: a ring of its 16 places.
class TransmitFifo {
 public:
  static constexpr size_t kDepth = 16;
  bool Empty() const { return count_ == 0; }
  size_t Size() const { return count_; }
  void Clear() { count_ = 0; }
  uint8_t Front() const { return bytes_[first_]; }
  uint8_t &Back() { return bytes_[(first_ + count_ - 1) % kDepth]; }
  // Only while Size() < kDepth.
  void PushBack(uint8_t byte) { bytes_[(first_ + count_++) % kDepth] = byte; }
  void PopFront() {
    first_ = (first_ + 1) % kDepth;
    count_--;
  }

 private:
  uint8_t bytes_[kDepth] = {};
  size_t first_ = 0, count_ = 0;
};

class Uart16550 final : public PortDevice {
 public:
  static constexpr uint16_t kRegisters = uart::kRegisterCount;
  static constexpr size_t kFifoDepth = TransmitFifo::kDepth;
  static constexpr uint64_t kClockHz = 115200;  // baud rate at divisor 1

  // resetBase: the base it is known by in the record (0x3F8 or 0x2F8).
  Uart16550(const Clock &clock, Recorder &recorder, uint16_t resetBase, const UartReset &reset);
  const char *Name() const override { return name_.c_str(); }
  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t offset, unsigned width, uint32_t value) override;
  // Line status changes only as the transmitter drains: when the FIFO's last
  // byte moves to the shifter, and when the shifter empties.
  std::optional<TimeNs> ReadStableUntil(uint16_t offset, unsigned width) const override;

  // ---- host views ----
  // Moves to the line every byte whose start time has come.
  void Sync();
  // When the transmitter will be empty (now, when it already is).
  TimeNs IdleAt() const;
  // Nanoseconds one frame takes with the current line control and divisor.
  TimeNs FrameNs() const { return frameNs_; }
  uint16_t ResetBase() const { return resetBase_; }
  uint8_t Lcr() const { return Raw(lcr_); }
  uint16_t Divisor() const { return divisor_.Value(); }
  uint8_t Fcr() const { return Raw(fcr_); }
  uint8_t Mcr() const { return Raw(mcr_); }
  uint8_t Ier() const { return Raw(ier_); }
  bool FifoEnabled() const { return fcr_.enable != 0; }
  size_t Pending() const { return fifo_.Size(); }
  // The bytes sent so far, as text.
  std::string Text() const;
  // Changes the modem status inputs, setting their delta bits as the chip does.
  void SetModemLines(bool cts, bool dsr);
  // Fault: right after the nth byte written to THR from now on, FIFO control is
  // written with 0 as by another agent (FIFOs off, the transmit FIFO reset).
  void TurnFifosOffAfter(uint64_t transmitWrites) { fifosOffAfter_ = transmitWrites; }

 private:
  uint8_t ReadRegister(uint16_t offset);
  void WriteRegister(uint16_t offset, uint8_t value);
  void WriteFifoControl(uint8_t value);
  void Transmit(uint8_t byte);
  void StartShifting(TimeNs at, uint8_t byte);
  uart::InterruptIdentification Identification() const;
  uart::LineStatus LineStatus() const;
  uart::ModemStatus ModemStatus() const;
  UartLine &Line() { return *line_; }
  // Recomputes frameNs_ after the line control or the divisor changed.
  void FrameChanged() { frameNs_ = ComputeFrameNs(); }
  TimeNs ComputeFrameNs() const;

  const Clock &clock_;
  Recorder &recorder_;
  uint16_t resetBase_;
  std::string name_;
  uart::InterruptEnable ier_;
  uart::LineControl lcr_;
  uart::ModemControl mcr_;
  uart::FifoControl fcr_;  // as kept: the enable and the receive trigger
  uint8_t scr_ = 0;
  uart::DivisorLatch divisor_;
  uart::ModemStatus modemLines_;   // the CTS and DSR inputs
  uart::ModemStatus modemDeltas_;  // their delta bits since MSR was last read
  bool threInterrupt_ = false;
  uint64_t fifosOffAfter_ = 0;  // 0: no fault armed
  TransmitFifo fifo_;
  bool shifting_ = false;
  TimeNs shiftEnd_ = 0;
  UartLine *line_;       // the recorder's entry for this UART, which lives as long as the recorder
  TimeNs frameNs_ = 0;   // FrameNs() for the line control and divisor as they are
};

}  // namespace sbsim
