// The firmware image as shipped: a PE32+ EFI boot-service driver, run on an
// emulated processor. Its sections are placed at their RVAs, what the file does
// not hold is zero, the 64-bit absolute addresses are rebased, and each section
// gets the access its characteristics allow, in the guest (code read+execute,
// data read or read+write, headers read-only, gaps none) and on the host, which
// never executes it: host calls of its functions go through the call gate.
//
// A loaded copy and its emulator, with the code the emulator has translated,
// are kept per thread after the image is released: the next image of the same
// file reuses them, its writable sections restored to what the file holds, so
// that every boot starts from the image as loaded at a cost far below a new
// engine's. A boot of a path whose file is as it was (device, inode,
// modification time and size) takes the copy without reading the file again.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/HostFiles.h"
#include "Services/LoadedImage.h"

namespace sbsim {

class Emulator;

class FirmwareImage final : public LoadedImage {
 public:
  FirmwareImage(const std::string &path, Machine &machine);
  ~FirmwareImage() override;
  FirmwareImage(const FirmwareImage &) = delete;
  FirmwareImage &operator=(const FirmwareImage &) = delete;

  ImageKind Kind() const override { return ImageKind::Firmware; }
  EFI_IMAGE_ENTRY_POINT Entry() const override;
  const std::string &Error() const override { return error_; }
  void *Base() const override;
  std::optional<size_t> ReadableBytesAt(uintptr_t address) const override;
  uint64_t Size() const override;
  // The processor the image runs on; null when it failed to load.
  Emulator *Processor() const;
  std::vector<uint64_t> CallerFrames(size_t most) const override;
  const std::vector<MemoryRange> &WritableRanges() const override;
  // As its emulated processor could.
  bool GuestMayRead(uintptr_t address, size_t size) const override;
  bool GuestMayWrite(uintptr_t address, size_t size) const override;
  bool CodeAt(uintptr_t address) const override;

  struct Copy;

 private:
  void Load(const std::string &bytes, const std::string &name, const std::optional<FileIdentity> &identity,
            Machine &machine);
  // Takes copy, restored, for this image.
  void Use(Copy &copy, const std::string &name, Machine &machine);

  Copy *copy_ = nullptr;  // kept by the thread's cache
  int gateSlot_ = -1;
  std::string error_;
};

}  // namespace sbsim
