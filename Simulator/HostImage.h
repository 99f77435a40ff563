// A fresh copy of the host image for one boot. Each copy is loaded from its own
// in-memory file, so the dynamic loader maps it anew and every module-global
// starts at zero, as when firmware loads the driver, even while other copies are
// loaded in the same process.
#pragma once
#include <string>

#include "LoadedImage.h"

namespace sbsim {

class HostImage final : public LoadedImage {
 public:
  // Loads the image; on failure Entry() is null and Error() says why.
  explicit HostImage(const std::string &path);
  ~HostImage() override;
  HostImage(const HostImage &) = delete;
  HostImage &operator=(const HostImage &) = delete;

  ImageKind Kind() const override { return ImageKind::Host; }
  EFI_IMAGE_ENTRY_POINT Entry() const override { return entry_; }
  void *Symbol(const char *name) const override;
  std::optional<size_t> ReadableBytesAt(uintptr_t address) const override;
  const std::string &Error() const override { return error_; }
  void *Base() const override { return base_; }
  uint64_t Size() const override { return size_; }

 private:
  void *handle_ = nullptr;
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
  void *base_ = nullptr;
  uint64_t size_ = 0;
  std::string error_;
};

}  // namespace sbsim
