// The I/O port space. Devices claim port ranges and see (offset, width)
// accesses; an access no device claims reads all-ones and is ignored on write,
// as on a bus nobody answers. Every access is recorded.
#pragma once
#include <cstdint>
#include <vector>

#include "Clock.h"
#include "Recorder.h"

namespace sbsim {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual const char *Name() const = 0;
  virtual uint32_t Read(uint16_t offset, unsigned width) = 0;
  virtual void Write(uint16_t offset, unsigned width, uint32_t value) = 0;
};

class PortBus {
 public:
  explicit PortBus(Recorder &recorder, const Clock &clock) : recorder_(recorder), clock_(clock) {}

  // Claims ports [base, base + length) for the device; a later claim of the same
  // ports takes precedence, as a device decoding them would answer first.
  void Claim(uint16_t base, uint16_t length, PortDevice *device);
  // Gives up every range the device claimed.
  void Unclaim(const PortDevice *device);

  uint32_t Read(uint16_t port, unsigned width);
  void Write(uint16_t port, unsigned width, uint32_t value);

 private:
  struct Range {
    uint16_t base;
    uint16_t length;
    PortDevice *device;
  };
  const Range *Decode(uint16_t port) const;

  Recorder &recorder_;
  const Clock &clock_;
  std::vector<Range> ranges_;
};

uint32_t AllOnes(unsigned width);

}  // namespace sbsim
