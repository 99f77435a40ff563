// Loading an image file: the runner its magic asks for, or why it cannot be loaded.
#include "Services/LoadedImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "FirmwareImage/FirmwareImage.h"
#include "HostImage/HostImage.h"

namespace sbsim {
namespace {

// Stands in for an image whose file could not be recognised.
class UnloadableImage final : public LoadedImage {
 public:
  explicit UnloadableImage(std::string error) : error_(std::move(error)) {}
  // One of the two kinds has to be given, so Kind() does not tell that loading failed; Entry()
  // being null does.
  ImageKind Kind() const override { return ImageKind::Host; }
  EFI_IMAGE_ENTRY_POINT Entry() const override { return nullptr; }
  const std::string &Error() const override { return error_; }
  void *Base() const override { return nullptr; }
  uint64_t Size() const override { return 0; }
  std::optional<size_t> ReadableBytesAt(uintptr_t) const override { return std::nullopt; }
  // With these refusals a GuestMemory checking against this image lets through only pool memory
  // and empty ranges.
  bool GuestMayRead(uintptr_t, size_t) const override { return false; }
  bool GuestMayWrite(uintptr_t, size_t) const override { return false; }
  bool CodeAt(uintptr_t) const override { return false; }

 private:
  std::string error_;
};

}  // namespace

std::string LoadedImage::Describe(uintptr_t address) const {
  // The longest text is "0x", 16 digits and the null, 19 characters in all.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(address));
  return text;
}

const std::vector<MemoryRange> &LoadedImage::WritableRanges() const {
  // Static because a reference to it is returned, which must outlive the call.
  static const std::vector<MemoryRange> kNone;
  return kNone;
}

const char *ImageKindName(ImageKind kind) { return kind == ImageKind::Firmware ? "firmware" : "host"; }

// A copy handed over by HostImage is used before the file is even opened. Otherwise the first
// bytes choose the loader, and a failure here comes back as an UnloadableImage with its message.
std::unique_ptr<LoadedImage> LoadImageFile(const std::string &path, Machine &machine) {
  if (std::unique_ptr<HostImage> loaded = HostImage::TakeLoadedCopy(path)) {
    return loaded;
  }
  char magic[4] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::make_unique<UnloadableImage>("cannot open image " + path);
  }
  ssize_t got = read(fd, magic, sizeof magic);
  close(fd);
  // got guards the comparison: a failed read (-1) or an empty file matches neither magic and falls
  // through to the last return, while two bytes are enough for "MZ".
  if (got == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
    return std::make_unique<HostImage>(path);
  }
  if (got >= 2 && magic[0] == 'M' && magic[1] == 'Z') {
    return std::make_unique<FirmwareImage>(path, machine);
  }
  return std::make_unique<UnloadableImage>("image " + path +
                                           " is neither an ELF shared object nor a PE32+ image");
}

}  // namespace sbsim
