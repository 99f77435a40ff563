// The board's register file behind its index/data port pair.
#include "Devices/BoardRegisterFile.h"

namespace sbsim {
namespace {
// A one-byte port read at any width: the byte, with the upper lanes floating high.
uint32_t ByteLane(uint8_t byte, unsigned width) { return (AllOnes(width) & ~0xFFu) | byte; }
}  // namespace

BoardRegisterFile::BoardRegisterFile(const Clock &clock, Recorder &recorder,
                                     const std::map<uint8_t, uint8_t> &resetValues)
    : clock_(clock), recorder_(recorder) {
  for (const auto &[index, value] : resetValues) {
    registers_[index] = value;
  }
}

uint32_t BoardRegisterFile::Read(uint16_t, unsigned width) { return ByteLane(index_, width); }

void BoardRegisterFile::Write(uint16_t, unsigned, uint32_t value) { index_ = static_cast<uint8_t>(value); }

uint32_t BoardRegisterFile::Data::Read(uint16_t, unsigned width) {
  return ByteLane(file_.registers_[file_.index_], width);
}

void BoardRegisterFile::Data::Write(uint16_t, unsigned, uint32_t value) {
  uint8_t byte = static_cast<uint8_t>(value);
  file_.registers_[file_.index_] = byte;
  file_.recorder_.boardRegisterWrites.push_back({file_.clock_.Now(), file_.index_, byte});
}

}  // namespace sbsim
