// The board's register file: 256 byte registers behind an index/data port pair.
// The number of a register is written to the index port 0xE0; the register it
// selects is then read or written at the data port 0xE4. The index latch keeps
// its value until the next index write, and a read of the index port returns it.
//
// Modelled: the two 8-bit ports, the registers' reset contents (registers the
// board does not name hold 0), and a record of every register write with its
// virtual time, so that pulses on a register bit can be measured. Not modelled:
// what the registers drive on the board, and read-only or self-clearing bits;
// every register simply stores what is written to it.
//
// Each port decodes one byte: a 16- or 32-bit read returns the byte in the low
// lane with the unanswered upper lanes all-ones, and a wider write takes its low
// byte. Ports 0xE1-0xE3 are not decoded.
#pragma once
#include <array>
#include <cstdint>
#include <map>

#include "Core/Clock.h"
#include "Core/PortBus.h"
#include "Core/Recorder.h"

namespace sbsim {

class BoardRegisterFile final : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = 0xE0;
  static constexpr uint16_t kDataPort = 0xE4;
  static constexpr size_t kRegisterCount = 256;

  // Registers absent from resetValues hold 0.
  BoardRegisterFile(const Clock &clock, Recorder &recorder, const std::map<uint8_t, uint8_t> &resetValues);

  // The index port; the data port is a device of its own on the bus.
  const char *Name() const override { return "board register index"; }
  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t offset, unsigned width, uint32_t value) override;

  uint8_t Register(uint8_t index) const { return registers_[index]; }
  uint8_t Index() const { return index_; }
  PortDevice &DataPort() { return data_; }

 private:
  class Data final : public PortDevice {
   public:
    explicit Data(BoardRegisterFile &file) : file_(file) {}
    const char *Name() const override { return "board register data"; }
    uint32_t Read(uint16_t offset, unsigned width) override;
    void Write(uint16_t offset, unsigned width, uint32_t value) override;

   private:
    BoardRegisterFile &file_;
  };

  const Clock &clock_;
  Recorder &recorder_;
  Data data_{*this};
  std::array<uint8_t, kRegisterCount> registers_{};
  uint8_t index_ = 0;
};

}  // namespace sbsim
