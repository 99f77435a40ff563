// A die's FCH GPIO bank: pin control registers and input levels.
#include "Devices/FchGpio.h"

namespace sbsim {

// Keeps one 32-bit control word a pin, shared by the guest's Read and Write and the host's calls.
// Input changes and guest writes that flip an output pass through Record, which stamps them with
// the clock's time.
FchGpio::FchGpio(const Clock &clock, Recorder &recorder, uint8_t socket, uint8_t die)
    : recorder_(recorder), clock_(clock), socket_(socket), die_(die) {}

uint32_t FchGpio::Control(uint8_t pin) const { return control_[pin]; }

void FchGpio::ResetControl(uint8_t pin, uint32_t value) { control_[pin] = value; }

void FchGpio::SetInputLevel(uint8_t pin, bool level) {
  if (((control_[pin] & kPinStatus) != 0) == level) {
    return;
  }
  control_[pin] ^= kPinStatus;
  Record(pin, PinSignal::Input, level);
}

void FchGpio::Record(uint8_t pin, PinSignal signal, bool level) {
  recorder_.pins.push_back({clock_.Now(), socket_, die_, pin, signal, level});
}

uint32_t FchGpio::Read(uint32_t offset, unsigned width) {
  return (control_[offset / 4] >> (8 * (offset % 4))) & AllOnes(width);
}

void FchGpio::Write(uint32_t offset, unsigned width, uint32_t value) {
  uint8_t pin = static_cast<uint8_t>(offset / 4);
  unsigned shift = 8 * (offset % 4);
  // A byte write at offset 6 gives pin 1, shift 16 and mask 0x00FF0000, less bit 16: 0x00FE0000.
  // The input level thus survives guest writes.
  uint32_t mask = (AllOnes(width) << shift) & ~kPinStatus;
  uint32_t old = control_[pin];
  control_[pin] = (old & ~mask) | ((value << shift) & mask);
  // Rewriting the same output value records nothing.
  if ((old ^ control_[pin]) & kOutputValue) {
    Record(pin, PinSignal::Output, Output(pin));
  }
}

}  // namespace sbsim
