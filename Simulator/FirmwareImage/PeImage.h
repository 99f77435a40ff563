// The PE32+ header parser of the firmware-image loader: a pure function from a
// file's bytes to the layout the loader maps, or one sentence saying what is
// wrong. It accepts only what the loader can run as an EFI boot-service driver
// (x86-64, PE32+, subsystem 11, no imports) and checks every offset, size and
// relocation against the file and the image before anything is mapped. It reads
// nothing outside [bytes, bytes + size) and allocates in proportion to the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sbsim {

struct PeSection {
  std::string name;
  uint32_t rva = 0;
  uint32_t virtualSize = 0;      // bytes the section occupies in the image
  uint32_t fileOffset = 0;
  uint32_t fileSize = 0;         // bytes copied from the file; the rest of virtualSize is zero
  uint32_t characteristics = 0;  // IMAGE_SCN_* flags

  static constexpr uint32_t kCode = 0x00000020;
  static constexpr uint32_t kExecute = 0x20000000;
  static constexpr uint32_t kRead = 0x40000000;
  static constexpr uint32_t kWrite = 0x80000000;
  bool Executable() const { return (characteristics & kExecute) != 0; }
};

struct PeLayout {
  uint64_t imageBase = 0;  // the base the image was linked for; relocations adjust from it
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t sectionAlignment = 0;
  uint32_t entryRva = 0;
  std::vector<PeSection> sections;  // ascending, non-overlapping
  std::vector<uint32_t> dir64Fixups;  // RVAs of the 64-bit absolute addresses to rebase
};

struct PeParseResult {
  std::optional<PeLayout> layout;
  std::string error;  // set when layout is empty
};

// Limits that keep a hostile header from asking for an unbounded mapping.
inline constexpr uint32_t kMaxPeImageSize = 64u << 20;
inline constexpr uint16_t kMaxPeSections = 96;

PeParseResult ParsePeImage(const uint8_t *bytes, size_t size);

}  // namespace sbsim
