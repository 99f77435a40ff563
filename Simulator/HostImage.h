// A fresh copy of the host image for one boot. Each copy is loaded from its own
// file in a private temporary directory (removed when the copy is unloaded), so
// the dynamic loader maps it anew and every module-global starts at zero, as
// when firmware loads the driver, even while other copies are loaded in the
// same process; a debugger follows the copy by its path.
#pragma once
#include <string>
#include <utility>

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
  std::pair<uintptr_t, uintptr_t> Code() const override { return code_; }
  std::string Describe(uintptr_t address) const override;

 private:
  static uint64_t MappedSize(uintptr_t base);
  static std::pair<uintptr_t, uintptr_t> CodeSpan(uintptr_t base);

  std::string file_;  // the image as read, for the names of its functions
  std::pair<uintptr_t, uintptr_t> code_{0, 0};

  void *handle_ = nullptr;
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
  void *base_ = nullptr;
  uint64_t size_ = 0;
  std::string directory_;  // the private directory holding the copy
  std::string error_;
};

}  // namespace sbsim
