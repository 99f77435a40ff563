// The PE32+ header parser over arbitrary bytes: it reads nothing outside the
// file, a refusal says why, and a layout it accepts keeps every promise the
// loader relies on. The harness then maps an accepted image the way the loader
// does (headers, sections, 64-bit fixups) into a buffer of SizeOfImage bytes,
// so that a promise broken anywhere shows as an access outside the file or the
// image.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzBoard.h"
#include "FirmwareImage/PeImage.h"

namespace {
// Mapping a large image costs more than all the checks; those are asserted
// for every size, the mapping only up to this one.
constexpr uint32_t kMaxMappedImage = 4u << 20;

void Check(bool promise, const char *what) {
  if (!promise) {
    sbfuzz::Finding(std::string("accepted layout: ") + what);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The bytes in a buffer of exactly their size, so that a read past them shows.
  std::vector<uint8_t> file(data, data + size);
  sbsim::PeParseResult result = sbsim::ParsePeImage(file.data(), file.size());
  if (!result.layout) {
    Check(!result.error.empty(), "a refusal says why");
    return 0;
  }
  const sbsim::PeLayout &layout = *result.layout;
  Check(layout.sizeOfImage != 0 && layout.sizeOfImage <= sbsim::kMaxPeImageSize, "SizeOfImage within the limit");
  Check(layout.sizeOfHeaders <= layout.sizeOfImage && layout.sizeOfHeaders <= size, "headers inside image and file");
  Check(!layout.sections.empty() && layout.sections.size() <= sbsim::kMaxPeSections, "section count");
  uint64_t previousEnd = layout.sizeOfHeaders;
  bool entryExecutable = false;
  for (const sbsim::PeSection &section : layout.sections) {
    Check(section.virtualSize != 0, "no empty section listed");
    Check(section.rva >= previousEnd, "sections ascending and apart from the headers and each other");
    Check(uint64_t{section.rva} + section.virtualSize <= layout.sizeOfImage, "section inside the image");
    Check(section.fileSize <= section.virtualSize, "file part inside the section");
    Check(uint64_t{section.fileOffset} + section.fileSize <= size || section.fileSize == 0, "file part inside the file");
    previousEnd = uint64_t{section.rva} + section.virtualSize;
    entryExecutable |= section.Executable() && layout.entryRva >= section.rva &&
                       layout.entryRva < uint64_t{section.rva} + section.virtualSize;
  }
  Check(entryExecutable, "the entry point in an executable section");
  Check(layout.dir64Fixups.size() <= size / 2, "fixups in proportion to the file");
  for (uint32_t fixup : layout.dir64Fixups) {
    Check(uint64_t{fixup} + 8 <= layout.sizeOfImage, "fixup inside the image");
  }

  if (layout.sizeOfImage > kMaxMappedImage) {
    return 0;
  }
  std::vector<uint8_t> image(layout.sizeOfImage);
  std::memcpy(image.data(), file.data(), layout.sizeOfHeaders);
  for (const sbsim::PeSection &section : layout.sections) {
    if (section.fileSize != 0) {
      std::memcpy(image.data() + section.rva, file.data() + section.fileOffset, section.fileSize);
    }
  }
  const uint64_t delta = 0x7F0000000000ull - layout.imageBase;
  for (uint32_t fixup : layout.dir64Fixups) {
    uint64_t address = 0;
    std::memcpy(&address, image.data() + fixup, sizeof address);
    address += delta;
    std::memcpy(image.data() + fixup, &address, sizeof address);
  }
  return 0;
}
