// The 16550A UART's registers and its transmit side, paced by the virtual clock.
#include "Devices/Uart16550.h"

#include <algorithm>
#include <cstdio>

#include "Devices/ByteLanes.h"

namespace sbsim {

Uart16550::Uart16550(const Clock &clock, Recorder &recorder, uint16_t resetBase, const UartReset &reset)
    : clock_(clock), recorder_(recorder), resetBase_(resetBase), line_(&recorder.Uart(resetBase)) {
  char name[24];
  std::snprintf(name, sizeof name, "UART 0x%X", resetBase);
  name_ = name;
  lcr_ = As<uart::LineControl>(reset.lcr);
  divisor_ = uart::DivisorLatch::Of(reset.divisor);
  fcr_.enable = reset.fifo;
  modemLines_.cts = reset.cts;
  modemLines_.dsr = reset.dsr;
  FrameChanged();
}

uint32_t Uart16550::Read(uint16_t offset, unsigned width) {
  return ReadLanes(offset, width, kRegisters, [&](uint16_t at) { return ReadRegister(at); });
}

void Uart16550::Write(uint16_t offset, unsigned width, uint32_t value) {
  WriteLanes(offset, width, value, kRegisters, [&](uint16_t at, uint8_t byte) { WriteRegister(at, byte); });
}

std::optional<TimeNs> Uart16550::ReadStableUntil(uint16_t offset, unsigned width) const {
  if (offset != uart::kLsr || width != 8) {
    return std::nullopt;
  }
  if (!shifting_) {
    return kNever;
  }
  return fifo_.Empty() ? shiftEnd_ : shiftEnd_ + (fifo_.Size() - 1) * FrameNs();
}

uint8_t Uart16550::ReadRegister(uint16_t offset) {
  Sync();
  bool latch = lcr_.divisorLatch != 0;
  switch (offset) {
    case uart::kRbrThr:
      return latch ? divisor_.low : 0;  // nothing is ever received
    case uart::kIer:
      return latch ? divisor_.high : Raw(ier_);
    case uart::kIirFcr: {
      uart::InterruptIdentification iir = Identification();
      if (!iir.nonePending && iir.id == static_cast<uint8_t>(uart::InterruptId::TransmitterEmpty)) {
        threInterrupt_ = false;  // reading IIR acknowledges the THRE interrupt
      }
      return Raw(iir);
    }
    case uart::kLcr:
      return Raw(lcr_);
    case uart::kMcr:
      return Raw(mcr_);
    case uart::kLsr:
      return Raw(LineStatus());
    case uart::kMsr: {
      uint8_t msr = Raw(ModemStatus()) | Raw(modemDeltas_);
      modemDeltas_ = {};
      return msr;
    }
    default:
      return scr_;
  }
}

void Uart16550::WriteRegister(uint16_t offset, uint8_t value) {
  Sync();
  bool latch = lcr_.divisorLatch != 0;
  switch (offset) {
    case uart::kRbrThr:
      if (latch) {
        divisor_.low = value;
        FrameChanged();
      } else {
        Transmit(value);
        if (fifosOffAfter_ != 0 && --fifosOffAfter_ == 0) {
          WriteRegister(uart::kIirFcr, Raw(uart::FifoControl{}));
        }
      }
      break;
    case uart::kIer:
      if (latch) {
        divisor_.high = value;
        FrameChanged();
      } else {
        bool threWasOff = !ier_.transmitterEmpty;
        ier_ = As<uart::InterruptEnable>(value);
        ier_.reserved = 0;
        // Enabling the THRE interrupt while the holding register is empty raises it.
        if (threWasOff && ier_.transmitterEmpty && fifo_.Empty()) {
          threInterrupt_ = true;
        }
      }
      break;
    case uart::kIirFcr:
      WriteFifoControl(value);
      break;
    case uart::kLcr:
      lcr_ = As<uart::LineControl>(value);
      FrameChanged();
      break;
    case uart::kMcr:
      mcr_ = As<uart::ModemControl>(value);
      mcr_.reserved = 0;
      break;
    case uart::kLsr:
    case uart::kMsr:
      break;  // read-only
    default:
      scr_ = value;
      break;
  }
}

// Bit 0 clear disables both FIFOs, empties them and programs nothing else; with
// bit 0 set the other bits take effect, the reset bits once.
void Uart16550::WriteFifoControl(uint8_t value) {
  bool wasEnabled = FifoEnabled();
  auto written = As<uart::FifoControl>(value);
  if (!written.enable) {
    fcr_ = {};
    if (wasEnabled) {
      fifo_.Clear();
    }
    return;
  }
  // The reset bits self-clear; there is no DMA, and no 64-byte FIFO on this part.
  fcr_ = {.enable = 1, .receiveTrigger = written.receiveTrigger};
  if (!wasEnabled || written.clearTransmit) {
    fifo_.Clear();  // switching the FIFOs on resets them, as does the reset bit
  }
}

void Uart16550::Transmit(uint8_t byte) {
  threInterrupt_ = false;
  if (!shifting_ && fifo_.Empty()) {
    StartShifting(clock_.Now(), byte);  // the holding register empties at once into the idle shifter
    if (ier_.transmitterEmpty) {
      threInterrupt_ = true;
    }
    return;
  }
  if (!FifoEnabled() && !fifo_.Empty()) {
    fifo_.Back() = byte;  // the holding register is overwritten: the byte waiting there is lost
    Line().lostBytes++;
    return;
  }
  if (fifo_.Size() >= kFifoDepth) {
    Line().lostBytes++;  // a full FIFO takes nothing more
    return;
  }
  fifo_.PushBack(byte);
}

void Uart16550::StartShifting(TimeNs at, uint8_t byte) {
  shifting_ = true;
  shiftEnd_ = at + FrameNs();
  if (!mcr_.loopback) {
    Line().wire.push_back({at, byte, shiftEnd_ - at});
  }
}

void Uart16550::Sync() {
  TimeNs now = clock_.Now();
  while (shifting_ && shiftEnd_ <= now) {
    if (fifo_.Empty()) {
      shifting_ = false;
      break;
    }
    uint8_t byte = fifo_.Front();
    fifo_.PopFront();
    StartShifting(shiftEnd_, byte);
    if (fifo_.Empty() && ier_.transmitterEmpty) {
      threInterrupt_ = true;
    }
  }
}

TimeNs Uart16550::ComputeFrameNs() const {
  unsigned dataBits = 5 + lcr_.wordLength;
  unsigned parityBits = lcr_.parityEnable;
  unsigned stopHalfBits = !lcr_.stopBits ? 2 : (dataBits == 5 ? 3 : 4);
  uint64_t halfBits = 2 * (1 + dataBits + parityBits) + stopHalfBits;
  uint64_t divisor = divisor_.Value() == 0 ? 0x10000 : divisor_.Value();  // 0 divides by 65536, the slowest rate
  return halfBits * divisor * kNsPerSecond / (2 * kClockHz);
}

TimeNs Uart16550::IdleAt() const {
  TimeNs now = clock_.Now();
  if (!shifting_) {
    return now;
  }
  // The bytes still queued go out back to back after the current one.
  TimeNs end = shiftEnd_ + fifo_.Size() * FrameNs();
  return end > now ? end : now;
}

uart::InterruptIdentification Uart16550::Identification() const {
  uart::InterruptIdentification iir{.fifosEnabled = static_cast<uint8_t>(FifoEnabled() ? 3 : 0)};
  auto pending = [&iir](uart::InterruptId id) {
    iir.nonePending = 0;
    iir.id = static_cast<uint8_t>(id);
  };
  if (ier_.transmitterEmpty && threInterrupt_) {
    pending(uart::InterruptId::TransmitterEmpty);
  } else if (ier_.modemStatus && Raw(modemDeltas_) != 0) {
    pending(uart::InterruptId::ModemStatus);
  }
  return iir;
}

uart::LineStatus Uart16550::LineStatus() const {
  bool holdingEmpty = fifo_.Empty();
  return {.holdingEmpty = holdingEmpty, .transmitterEmpty = holdingEmpty && !shifting_};
}

uart::ModemStatus Uart16550::ModemStatus() const {
  if (!mcr_.loopback) {
    return modemLines_;
  }
  // Loopback: the outputs drive the inputs.
  return {.cts = mcr_.rts, .dsr = mcr_.dtr, .ri = mcr_.out1, .dcd = mcr_.out2};
}

std::string Uart16550::Text() const {
  std::string text;
  auto found = recorder_.uarts.find(resetBase_);
  if (found != recorder_.uarts.end()) {
    const std::vector<WireByte> &wire = found->second.wire;
    text.resize(wire.size());
    std::transform(wire.begin(), wire.end(), text.begin(),
                   [](const WireByte &byte) { return static_cast<char>(byte.value); });
  }
  return text;
}

void Uart16550::SetModemLines(bool cts, bool dsr) {
  if (modemLines_.cts != cts) {
    modemDeltas_.deltaCts = 1;
  }
  if (modemLines_.dsr != dsr) {
    modemDeltas_.deltaDsr = 1;
  }
  modemLines_.cts = cts;
  modemLines_.dsr = dsr;
}

}  // namespace sbsim
