// A die's root complex: device 0, function 0 of its root bus, and the window
// into the die's system management network (SMN) address space.
//
// Register 0xB8 is the SMN index (32 bits, writable). The data registers
// 0xBC-0xBF reach SMN address (index & ~3) + (register - 0xBC) at the access's
// width. SMN devices are mapped at address ranges; an address nothing maps
// reads all-ones and ignores writes. Not modelled: the root ports, the IOMMU
// and the rest of the root complex's registers (they read as the host set them).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Devices/PciHostBridge.h"

namespace sbsim {

// A device in a die's SMN space; it sees offsets from its base, aligned to width.
class SmnDevice {
 public:
  virtual ~SmnDevice() = default;
  virtual const char *Name() const = 0;
  virtual uint32_t Read(uint32_t offset, unsigned width) = 0;
  virtual void Write(uint32_t offset, unsigned width, uint32_t value) = 0;
};

class RootComplex final : public PciFunction {
 public:
  static constexpr uint16_t kSmnIndex = 0xB8;
  static constexpr uint16_t kSmnData = 0xBC;

  RootComplex();
  const char *Name() const override { return "root complex"; }
  uint32_t Read(uint16_t reg, unsigned width) override;
  void Write(uint16_t reg, unsigned width, uint32_t value) override;

  // ---- host side ----
  // Maps a device at SMN addresses [base, base + length); the root complex owns it.
  template <typename Device, typename... Args>
  Device &MapSmn(uint32_t base, uint32_t length, Args &&...args) {
    auto device = std::make_unique<Device>(std::forward<Args>(args)...);
    Device &ref = *device;
    smn_.push_back({base, length, std::move(device)});
    return ref;
  }
  // An SMN access as the data registers make it.
  uint32_t SmnRead(uint32_t address, unsigned width);
  void SmnWrite(uint32_t address, unsigned width, uint32_t value);

 private:
  struct Mapping {
    uint32_t base;
    uint32_t length;
    std::unique_ptr<SmnDevice> device;
  };
  Mapping *Decode(uint32_t address);
  uint32_t DataAddress(uint16_t reg) const { return (Get(kSmnIndex, 32) & ~3u) + (reg - kSmnData); }

  std::vector<Mapping> smn_;
};

}  // namespace sbsim
