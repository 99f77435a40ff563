// A die's FCH GPIO bank in SMN space: 256 pins, one 32-bit control register a
// pin at 0x02D02500 + pin * 4.
//
// Bit 16 (pin status) follows the pin's input level, which the host drives;
// writes to it are ignored. Bit 22 (output value) drives the pin's output.
// Every other bit keeps what is written. Each change of a pin's output or
// input level is recorded (Recorder::pins) at the machine's virtual time. Not
// modelled: debounce, interrupts and wake, pull-ups, the output-enable's effect
// on the pin, the IOMUX.
#pragma once
#include <cstdint>

#include "Core/Clock.h"
#include "Core/Recorder.h"
#include "Devices/RootComplex.h"

namespace sbsim {

class FchGpio final : public SmnDevice {
 public:
  static constexpr uint32_t kSmnBase = 0x02D02500;
  static constexpr unsigned kPins = 256;
  static constexpr uint32_t kSmnLength = kPins * 4;
  static constexpr uint32_t kPinStatus = 1u << 16;
  static constexpr uint32_t kOutputValue = 1u << 22;

  FchGpio(const Clock &clock, Recorder &recorder, uint8_t socket, uint8_t die);
  const char *Name() const override { return "FCH GPIO"; }
  uint32_t Read(uint32_t offset, unsigned width) override;
  void Write(uint32_t offset, unsigned width, uint32_t value) override;

  // ---- host side ----
  // The control register (bit 16 as the input level makes it).
  uint32_t Control(uint8_t pin) const;
  // Sets the register at reset: bit 16 gives the input level. Nothing is recorded.
  void ResetControl(uint8_t pin, uint32_t value);
  // Drives the pin's input level; a change is recorded.
  void SetInputLevel(uint8_t pin, bool level);
  bool Output(uint8_t pin) const { return (control_[pin] & kOutputValue) != 0; }

 private:
  void Record(uint8_t pin, PinSignal signal, bool level);

  Recorder &recorder_;
  const Clock &clock_;
  uint8_t socket_;
  uint8_t die_;
  uint32_t control_[kPins] = {};  // bit 16 is kept as the input level
};

}  // namespace sbsim
