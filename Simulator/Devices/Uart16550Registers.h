// The 16550A register file, in datasheet order: each register's offset and its
// bits as named fields (Register.h converts them to and from the byte on the
// bus). These are the model's own definitions, written apart from the driver's,
// so that the simulator is an independent check of it.
#pragma once
#include <cstdint>

#include "Devices/Register.h"

namespace sbsim::uart {

// Offsets from the base. With LCR's divisor latch bit set, offsets 0 and 1 are
// the divisor's low and high byte instead.
constexpr uint16_t kRbrThr = 0;  // receive buffer (read), transmit holding (write)
constexpr uint16_t kIer = 1;     // interrupt enable
constexpr uint16_t kIirFcr = 2;  // interrupt identification (read), FIFO control (write)
constexpr uint16_t kLcr = 3;     // line control
constexpr uint16_t kMcr = 4;     // modem control
constexpr uint16_t kLsr = 5;     // line status
constexpr uint16_t kMsr = 6;     // modem status
constexpr uint16_t kScr = 7;     // scratch
constexpr uint16_t kRegisterCount = 8;

struct InterruptEnable {
  uint8_t receivedData : 1 = 0;
  uint8_t transmitterEmpty : 1 = 0;  // THRE
  uint8_t lineStatus : 1 = 0;
  uint8_t modemStatus : 1 = 0;
  uint8_t reserved : 4 = 0;  // read as 0
};

// Bits 3:1 of IIR, by priority; bit 0 is set while nothing is pending.
enum class InterruptId : uint8_t { ModemStatus = 0, TransmitterEmpty = 1, ReceivedData = 2, LineStatus = 3 };

struct InterruptIdentification {
  uint8_t nonePending : 1 = 1;
  uint8_t id : 3 = 0;  // an InterruptId
  uint8_t reserved : 2 = 0;
  uint8_t fifosEnabled : 2 = 0;  // both bits follow FCR bit 0
};

struct FifoControl {
  uint8_t enable : 1 = 0;
  uint8_t clearReceive : 1 = 0;   // self-clearing
  uint8_t clearTransmit : 1 = 0;  // self-clearing
  uint8_t dmaMode : 1 = 0;        // not kept: no DMA signals are modelled
  uint8_t reserved : 1 = 0;
  uint8_t fifo64 : 1 = 0;  // the 64-byte FIFO of later parts; not on the 16550A
  uint8_t receiveTrigger : 2 = 0;
};

struct LineControl {
  uint8_t wordLength : 2 = 0;  // 5 + n data bits
  uint8_t stopBits : 1 = 0;    // 0: one; 1: two, or one and a half with 5 data bits
  uint8_t parityEnable : 1 = 0;
  uint8_t evenParity : 1 = 0;
  uint8_t stickParity : 1 = 0;
  uint8_t setBreak : 1 = 0;
  uint8_t divisorLatch : 1 = 0;  // DLAB
};

struct ModemControl {
  uint8_t dtr : 1 = 0;
  uint8_t rts : 1 = 0;
  uint8_t out1 : 1 = 0;
  uint8_t out2 : 1 = 0;
  uint8_t loopback : 1 = 0;
  uint8_t reserved : 3 = 0;  // read as 0
};

struct LineStatus {
  uint8_t dataReady : 1 = 0;
  uint8_t overrunError : 1 = 0;
  uint8_t parityError : 1 = 0;
  uint8_t framingError : 1 = 0;
  uint8_t breakInterrupt : 1 = 0;
  uint8_t holdingEmpty : 1 = 0;      // THRE: the holding register (or transmit FIFO) is empty
  uint8_t transmitterEmpty : 1 = 0;  // TEMT: and so is the shift register
  uint8_t fifoError : 1 = 0;
};

struct ModemStatus {
  uint8_t deltaCts : 1 = 0;
  uint8_t deltaDsr : 1 = 0;
  uint8_t trailingEdgeRi : 1 = 0;
  uint8_t deltaDcd : 1 = 0;
  uint8_t cts : 1 = 0;
  uint8_t dsr : 1 = 0;
  uint8_t ri : 1 = 0;
  uint8_t dcd : 1 = 0;
};

// The divisor latch (DLL, DLM), at offsets 0 and 1 while DLAB is set.
struct DivisorLatch {
  uint8_t low = 0;
  uint8_t high = 0;
  static constexpr DivisorLatch Of(uint16_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  }
  constexpr uint16_t Value() const { return static_cast<uint16_t>(high << 8 | low); }
};

}  // namespace sbsim::uart
