#include "Uart16550.h"

#include <cstdio>

#include "ByteLanes.h"

namespace sbsim {

Uart16550::Uart16550(const Clock &clock, Recorder &recorder, uint16_t resetBase, const UartReset &reset)
    : clock_(clock), recorder_(recorder), resetBase_(resetBase) {
  char name[24];
  std::snprintf(name, sizeof name, "UART 0x%X", resetBase);
  name_ = name;
  lcr_ = reset.lcr;
  divisor_ = reset.divisor;
  fcr_ = reset.fifo ? kFcrEnable : 0;
  modemLines_ = static_cast<uint8_t>((reset.cts ? kMsrCts : 0) | (reset.dsr ? kMsrDsr : 0));
  recorder_.uarts[resetBase_];
}

UartLine &Uart16550::Line() { return recorder_.uarts[resetBase_]; }

uint32_t Uart16550::Read(uint16_t offset, unsigned width) {
  return ReadLanes(offset, width, kRegisters, [&](uint16_t at) { return ReadRegister(at); });
}

void Uart16550::Write(uint16_t offset, unsigned width, uint32_t value) {
  WriteLanes(offset, width, value, kRegisters, [&](uint16_t at, uint8_t byte) { WriteRegister(at, byte); });
}

std::optional<TimeNs> Uart16550::ReadStableUntil(uint16_t offset, unsigned width) const {
  if (offset != kLsr || width != 8) {
    return std::nullopt;
  }
  if (!shifting_) {
    return kNever;
  }
  return fifo_.empty() ? shiftEnd_ : shiftEnd_ + (fifo_.size() - 1) * FrameNs();
}

uint8_t Uart16550::ReadRegister(uint16_t offset) {
  Sync();
  bool latch = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kThr:
      return latch ? static_cast<uint8_t>(divisor_) : 0x00;  // nothing is ever received
    case kIer:
      return latch ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case kIir: {
      uint8_t id = InterruptId();
      if (id == 0x02) {
        threInterrupt_ = false;  // reading IIR acknowledges the THRE interrupt
      }
      return static_cast<uint8_t>((FifoEnabled() ? 0xC0 : 0x00) | id);
    }
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr: {
      uint8_t lsr = 0;
      if (fifo_.empty()) {
        lsr |= kLsrThre;
        if (!shifting_) {
          lsr |= kLsrTemt;
        }
      }
      return lsr;
    }
    case kMsr: {
      uint8_t msr = static_cast<uint8_t>(ModemStatus() | modemDeltas_);
      modemDeltas_ = 0;
      return msr;
    }
    default:
      return scr_;
  }
}

void Uart16550::WriteRegister(uint16_t offset, uint8_t value) {
  Sync();
  bool latch = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kThr:
      if (latch) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        Transmit(value);
        if (fifosOffAfter_ != 0 && --fifosOffAfter_ == 0) {
          WriteRegister(kFcr, 0x00);
        }
      }
      break;
    case kIer:
      if (latch) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        bool threWasOff = (ier_ & kIerThre) == 0;
        ier_ = value & 0x0F;
        // Enabling the THRE interrupt while the holding register is empty raises it.
        if (threWasOff && (ier_ & kIerThre) != 0 && fifo_.empty()) {
          threInterrupt_ = true;
        }
      }
      break;
    case kFcr:
      WriteFifoControl(value);
      break;
    case kLcr:
      lcr_ = value;
      break;
    case kMcr:
      mcr_ = value & 0x1F;
      break;
    case kLsr:
    case kMsr:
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
  if ((value & kFcrEnable) == 0) {
    fcr_ = 0;
    if (wasEnabled) {
      fifo_.clear();
    }
    return;
  }
  fcr_ = value & 0xC1;  // the reset bits self-clear; bit 5 (64-byte FIFO) does not exist on this part
  if (!wasEnabled || (value & kFcrClearTx) != 0) {
    fifo_.clear();  // switching the FIFOs on resets them, as does the reset bit
  }
}

void Uart16550::Transmit(uint8_t byte) {
  threInterrupt_ = false;
  if (!shifting_ && fifo_.empty()) {
    StartShifting(clock_.Now(), byte);  // the holding register empties at once into the idle shifter
    if ((ier_ & kIerThre) != 0) {
      threInterrupt_ = true;
    }
    return;
  }
  if (!FifoEnabled() && !fifo_.empty()) {
    fifo_.back() = byte;  // the holding register is overwritten: the byte waiting there is lost
    Line().lostBytes++;
    return;
  }
  if (fifo_.size() >= kFifoDepth) {
    Line().lostBytes++;  // a full FIFO takes nothing more
    return;
  }
  fifo_.push_back(byte);
}

void Uart16550::StartShifting(TimeNs at, uint8_t byte) {
  shifting_ = true;
  shiftEnd_ = at + FrameNs();
  if ((mcr_ & kMcrLoopback) == 0) {
    Line().wire.push_back({at, byte, shiftEnd_ - at});
  }
}

void Uart16550::Sync() {
  TimeNs now = clock_.Now();
  while (shifting_ && shiftEnd_ <= now) {
    if (fifo_.empty()) {
      shifting_ = false;
      break;
    }
    uint8_t byte = fifo_.front();
    fifo_.pop_front();
    StartShifting(shiftEnd_, byte);
    if (fifo_.empty() && (ier_ & kIerThre) != 0) {
      threInterrupt_ = true;
    }
  }
}

TimeNs Uart16550::FrameNs() const {
  unsigned dataBits = 5 + (lcr_ & 0x03);
  unsigned parityBits = (lcr_ & 0x08) != 0 ? 1 : 0;
  unsigned stopHalfBits = (lcr_ & 0x04) == 0 ? 2 : (dataBits == 5 ? 3 : 4);
  uint64_t halfBits = 2 * (1 + dataBits + parityBits) + stopHalfBits;
  uint64_t divisor = divisor_ == 0 ? 0x10000 : divisor_;  // 0 divides by 65536, the slowest rate
  return halfBits * divisor * kNsPerSecond / (2 * kClockHz);
}

TimeNs Uart16550::IdleAt() const {
  TimeNs now = clock_.Now();
  if (!shifting_) {
    return now;
  }
  // The bytes still queued go out back to back after the current one.
  TimeNs end = shiftEnd_ + fifo_.size() * FrameNs();
  return end > now ? end : now;
}

uint8_t Uart16550::InterruptId() const {
  if ((ier_ & kIerThre) != 0 && threInterrupt_) {
    return 0x02;
  }
  if ((ier_ & kIerModemStatus) != 0 && modemDeltas_ != 0) {
    return 0x00;
  }
  return 0x01;  // none pending
}

uint8_t Uart16550::ModemStatus() const {
  if ((mcr_ & kMcrLoopback) != 0) {
    // Loopback: CTS from RTS, DSR from DTR, RI from OUT1, DCD from OUT2.
    return static_cast<uint8_t>(((mcr_ & 0x02) << 3) | ((mcr_ & 0x01) << 5) | ((mcr_ & 0x04) << 4) |
                                ((mcr_ & 0x08) << 4));
  }
  return modemLines_;
}

std::string Uart16550::Text() const {
  std::string text;
  auto found = recorder_.uarts.find(resetBase_);
  if (found != recorder_.uarts.end()) {
    for (const WireByte &byte : found->second.wire) {
      text.push_back(static_cast<char>(byte.value));
    }
  }
  return text;
}

void Uart16550::SetModemLines(bool cts, bool dsr) {
  uint8_t lines = static_cast<uint8_t>((cts ? kMsrCts : 0) | (dsr ? kMsrDsr : 0));
  uint8_t changed = lines ^ modemLines_;
  modemDeltas_ |= static_cast<uint8_t>(((changed & kMsrCts) ? 0x01 : 0) | ((changed & kMsrDsr) ? 0x02 : 0));
  modemLines_ = lines;
}

}  // namespace sbsim
