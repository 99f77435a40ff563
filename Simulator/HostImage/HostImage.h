// A fresh copy of the host image for one boot. Each copy is loaded from its own
// file in a private temporary directory, so the dynamic loader maps it anew,
// even while other copies are loaded in the same process, and a debugger
// follows the copy by its path. A copy is loaded once and kept: when its boot
// ends it goes back to a pool, and the next boot of the same file takes it and
// first puts back its writable data as the loader left it. So every boot sees
// every module-global as when firmware loads the driver, and no boot reads the
// file or maps the image again. A copy serves one boot at a time; the copies'
// directories are removed when the process exits.
#pragma once
#include <memory>
#include <string>
#include <utility>

#include "Services/LoadedImage.h"

namespace sbsim {

struct HostImageCopy;

class HostImage final : public LoadedImage {
 public:
  // Takes a copy of the image; on failure Entry() is null and Error() says why.
  explicit HostImage(const std::string &path);
  // A copy of the image at path that an earlier boot loaded and gave back, or
  // null when there is none: the file as it is now is that copy's file, so it
  // needs no look at its contents.
  static std::unique_ptr<HostImage> TakeLoadedCopy(const std::string &path);
  ~HostImage() override;
  HostImage(const HostImage &) = delete;
  HostImage &operator=(const HostImage &) = delete;

  ImageKind Kind() const override { return ImageKind::Host; }
  EFI_IMAGE_ENTRY_POINT Entry() const override;
  void *Symbol(const char *name) const override;
  std::optional<size_t> ReadableBytesAt(uintptr_t address) const override;
  // It reads what the process can read, and writes of itself only its writable
  // data (pool and its stack are the machine's to grant): never the host's
  // tables and heap.
  bool GuestMayRead(uintptr_t address, size_t size) const override;
  bool GuestMayWrite(uintptr_t address, size_t size) const override;
  bool CodeAt(uintptr_t address) const override;
  const std::string &Error() const override { return error_; }
  void *Base() const override;
  uint64_t Size() const override;
  std::pair<uintptr_t, uintptr_t> Code() const override;
  std::vector<uint64_t> CallerFrames(size_t most) const override;
  std::vector<uint64_t> CallerFramesFrom(size_t most, const ImageCallFrame &from) const override;
  const std::vector<MemoryRange> &WritableRanges() const override;
  std::string Describe(uintptr_t address) const override;

 private:
  explicit HostImage(std::unique_ptr<HostImageCopy> copy);

  std::unique_ptr<HostImageCopy> copy_;
  std::string error_;
};

}  // namespace sbsim
