// The firmware image as shipped: a PE32+ EFI boot-service driver, mapped afresh
// for each boot into its own anonymous mapping. Its sections are placed at their
// RVAs, what the file does not hold is zero, the 64-bit absolute addresses are
// rebased, and each section gets the access its characteristics allow (code
// read+execute, data read or read+write, headers read-only, gaps none). Its code
// ranges are registered with the instruction trap, so its port, interrupt-flag
// and breakpoint instructions act on the machine that loaded it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "LoadedImage.h"

namespace sbsim {

class FirmwareImage final : public LoadedImage {
 public:
  FirmwareImage(const std::string &path, Machine &machine);
  // Loads from bytes already in memory; name appears in errors.
  FirmwareImage(const std::vector<uint8_t> &bytes, const std::string &name, Machine &machine);
  ~FirmwareImage() override;
  FirmwareImage(const FirmwareImage &) = delete;
  FirmwareImage &operator=(const FirmwareImage &) = delete;

  ImageKind Kind() const override { return ImageKind::Firmware; }
  EFI_IMAGE_ENTRY_POINT Entry() const override { return entry_; }
  const std::string &Error() const override { return error_; }
  void *Base() const override { return base_; }
  std::optional<size_t> ReadableBytesAt(uintptr_t address) const override;
  uint64_t Size() const override { return size_; }

 private:
  void Load(const std::vector<uint8_t> &bytes, const std::string &name, Machine &machine);

  uint8_t *base_ = nullptr;
  uint64_t size_ = 0;     // SizeOfImage
  size_t mapped_ = 0;     // bytes mapped, whole pages
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
  std::vector<int> trapSlots_;
  std::vector<std::pair<uintptr_t, uintptr_t>> readable_;  // [start, end) of the headers and readable sections
  std::string error_;
};

}  // namespace sbsim
