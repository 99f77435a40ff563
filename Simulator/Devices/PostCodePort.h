// The diagnostic port at 0xE8-0xEB: every 32-bit write at 0xE8 is recorded
// (the halt markers). Narrower writes show only in the port trace; reads float
// high, as nothing drives the port.
#pragma once
#include "Core/Clock.h"
#include "Core/PortBus.h"
#include "Core/Recorder.h"

namespace sbsim {

class PostCodePort final : public PortDevice {
 public:
  static constexpr uint16_t kPort = 0xE8;

  PostCodePort(const Clock &clock, Recorder &recorder) : clock_(clock), recorder_(recorder) {}
  const char *Name() const override { return "diagnostic port"; }
  uint32_t Read(uint16_t, unsigned width) override { return AllOnes(width); }
  void Write(uint16_t offset, unsigned width, uint32_t value) override;

 private:
  const Clock &clock_;
  Recorder &recorder_;
};

}  // namespace sbsim
