// Parsing a PE32+ image's headers into the plan the firmware-image loader maps.
#include "FirmwareImage/PeImage.h"
#include "Core/CountText.h"
#include "Core/HexText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sbsim {
namespace {

// Turns the bytes of a PE32+ file into a PeLayout, or into a sentence saying why it cannot be
// loaded. The parse is a row of steps sharing one PeHeaders and one PeLayout: the early steps
// check and fill fields, the later ones compute offsets from them without checking again, and the
// first step to return a text ends the parse. The firmware-image loader copies and rebases by the
// layout's offsets and sizes without bounds checks of its own, so each limit enforced here also
// keeps its copying inside the file and the mapping.
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kSubsystemBootServiceDriver = 11;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kOptionalDirectoriesOffset = 112;  // PE32+ data directories start here
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kRelocationDirectory = 5;
constexpr unsigned kRelAbsolute = 0;
constexpr unsigned kRelDir64 = 10;

// Bounds-checked little-endian reads from the file.
class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  // Compares length with what is left after offset instead of adding the two, so huge values
  // cannot wrap around. The first test keeps the subtraction from going below zero.
  bool Has(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  // Leaves out untouched on failure. Callers that ignore the result have checked the whole range
  // beforehand.
  template <typename T>
  bool Read(uint64_t offset, T &out) const {
    if (!Has(offset, sizeof(T))) {
      return false;
    }
    // A copy, because header fields may lie at any alignment in the file. The bytes are taken in
    // the host's order, which must therefore be little-endian.
    std::memcpy(&out, data_ + offset, sizeof(T));
    return true;
  }
  size_t Size() const { return size_; }

 private:
  // Borrowed from the caller, so it must outlive the parse.
  const uint8_t *data_;
  size_t size_;
};

// Clearing the lowest set bit of a power of two leaves nothing: 0x1000 & 0xFFF is 0. Zero would
// pass that test too, so it is excluded first; alignments are later used as divisors.
bool PowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Rounds up: 0x1234 with alignment 0x1000 gives 0x2233 / 0x1000 = 2, so 0x2000. In 64 bits a value
// near the top of the 32-bit range does not wrap.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

PeParseResult Fail(std::string error) { return {std::nullopt, std::move(error)}; }

// The section that holds [rva, rva + length) within its virtual size, or null.
const PeSection *SectionHolding(const std::vector<PeSection> &sections, uint64_t rva, uint64_t length) {
  for (const PeSection &section : sections) {
    // The range must fit in one section; one that runs from a section into its neighbour is held
    // by neither.
    if (rva >= section.rva && rva + length <= uint64_t{section.rva} + section.virtualSize) {
      return &section;
    }
  }
  return nullptr;
}

// Walks the blocks, each a page RVA and a block size followed by 2-byte entries, and appends the
// RVA of each address to rebase. After an error fixups may be partly filled, which does no harm
// because ParsePeImage then drops the layout.
std::string ParseRelocations(const Bytes &file, const PeLayout &layout, uint32_t rva, uint32_t size,
                             std::vector<uint32_t> &fixups) {
  // The relocation blocks are read from the file, so they must lie in a section's file-backed part.
  const PeSection *holder = SectionHolding(layout.sections, rva, size);
  if (holder == nullptr || uint64_t{rva} + size > uint64_t{holder->rva} + holder->fileSize) {
    return "base relocations at RVA " + Hex(rva) + " (" + Hex(size) + " bytes) lie outside the file's sections";
  }
  // From RVA to file offset: with a section at RVA 0x3000 stored at 0x2400, a directory at RVA
  // 0x3010 is read from 0x2410.
  uint64_t offset = uint64_t{holder->fileOffset} + (rva - holder->rva);
  uint64_t end = offset + size;
  while (offset < end) {
    uint32_t pageRva = 0;
    uint32_t blockSize = 0;
    if (end - offset < 8 || !file.Read(offset, pageRva) || !file.Read(offset + 4, blockSize)) {
      return "truncated base relocation block at file offset " + Hex(offset);
    }
    // The size includes the 8-byte header, so 8 is a valid block without entries. A size of 0
    // would keep the loop on the same block forever, and an odd one would leave half an entry at
    // the end.
    if (blockSize < 8 || blockSize > end - offset || (blockSize & 1) != 0) {
      return "base relocation block at file offset " + Hex(offset) + " has a bad size " + Hex(blockSize);
    }
    for (uint64_t entry = offset + 8; entry < offset + blockSize; entry += 2) {
      uint16_t value = 0;
      file.Read(entry, value);
      // The top 4 bits are the type, the low 12 the offset in the page: 0xA018 in page 0x2000 is
      // type 10 at RVA 0x2018.
      unsigned type = value >> 12;
      uint64_t target = uint64_t{pageRva} + (value & 0xFFF);
      // Entries of this type only pad a block and change nothing.
      if (type == kRelAbsolute) {
        continue;
      }
      if (type != kRelDir64) {
        return "base relocation of type " + std::to_string(type) + " at RVA " + Hex(target) +
               " is not supported (only 64-bit absolute)";
      }
      // The loader rewrites 8 bytes at the target, so all 8 must lie in the section. This also
      // bounds target by SizeOfImage, so the narrowing below loses nothing.
      if (SectionHolding(layout.sections, target, 8) == nullptr) {
        return "base relocation at RVA " + Hex(target) + " lies outside the image's sections";
      }
      fixups.push_back(static_cast<uint32_t>(target));
    }
    offset += blockSize;
  }
  return {};
}

// Where the headers lie, and what of them the later steps read.
struct PeHeaders {
  // File offset of the COFF header, just past the 4-byte signature.
  uint64_t fileHeader = 0;
  uint64_t optional = 0;  // the optional header's file offset
  uint16_t sectionCount = 0;
  uint16_t optionalSize = 0;
  uint16_t fileCharacteristics = 0;
  uint32_t directoryCount = 0;
};

// One step of the parse: an empty text when it passed, else what is wrong.
using ParseStep = std::string (*)(const Bytes &file, PeHeaders &headers, PeLayout &layout);

// The DOS header's pointer to the PE signature, and the COFF file header after it.
std::string ReadFileHeader(const Bytes &file, PeHeaders &headers, PeLayout &) {
  uint16_t mz = 0;
  uint32_t peOffset = 0;
  // The pointer at 0x3C is the last field of the 64-byte DOS header, so reading it proves the
  // whole header is there.
  if (!file.Read(0, mz) || !file.Read(0x3C, peOffset)) {
    return "truncated: the file is too short for a DOS header";
  }
  if (mz != 0x5A4D) {
    return "not a PE image: no MZ signature";
  }
  uint32_t signature = 0;
  uint16_t machine = 0;
  // Covers the full file header, so the reads of its fields below need no check.
  if (!file.Read(peOffset, signature) || !file.Has(uint64_t{peOffset} + 4, kFileHeaderSize)) {
    return "truncated: the PE header at " + Hex(peOffset) + " lies past the end of the file";
  }
  if (signature != 0x00004550) {
    return "not a PE image: no PE signature at " + Hex(peOffset);
  }
  headers.fileHeader = uint64_t{peOffset} + 4;
  file.Read(headers.fileHeader, machine);
  file.Read(headers.fileHeader + 2, headers.sectionCount);
  file.Read(headers.fileHeader + 16, headers.optionalSize);
  file.Read(headers.fileHeader + 18, headers.fileCharacteristics);
  if (machine != kMachineX64) {
    return "wrong machine " + Hex(machine) + ": the image is not for x86-64 (0x8664)";
  }
  return {};
}

// The PE32+ optional header: entry, base, alignments, sizes, subsystem and the
// number of data directories.
std::string ReadOptionalHeader(const Bytes &file, PeHeaders &headers, PeLayout &layout) {
  const uint64_t optional = headers.optional = headers.fileHeader + kFileHeaderSize;
  uint16_t magic = 0;
  // Requires all fixed fields up to the data directories, which lets the reads below go unchecked.
  if (headers.optionalSize < kOptionalDirectoriesOffset || !file.Has(optional, headers.optionalSize) ||
      !file.Read(optional, magic)) {
    return "truncated: the optional header is shorter than a PE32+ header or lies past the file";
  }
  if (magic != kPe32PlusMagic) {
    return "wrong optional-header magic " + Hex(magic) + ": not PE32+ (0x20B)";
  }
  uint32_t fileAlignment = 0;
  uint16_t subsystem = 0;
  // Each read takes as many bytes as the variable it fills, so the types of the layout's fields
  // must match the widths in the header.
  file.Read(optional + 16, layout.entryRva);
  file.Read(optional + 24, layout.imageBase);
  file.Read(optional + 32, layout.sectionAlignment);
  file.Read(optional + 36, fileAlignment);
  file.Read(optional + 56, layout.sizeOfImage);
  file.Read(optional + 60, layout.sizeOfHeaders);
  file.Read(optional + 68, subsystem);
  file.Read(optional + 108, headers.directoryCount);
  if (subsystem != kSubsystemBootServiceDriver) {
    return "wrong subsystem " + std::to_string(subsystem) + ": not an EFI boot-service driver (11)";
  }
  if (!PowerOfTwo(layout.sectionAlignment) || !PowerOfTwo(fileAlignment) ||
      fileAlignment > layout.sectionAlignment) {
    return "bad alignment: section " + Hex(layout.sectionAlignment) + ", file " + Hex(fileAlignment);
  }
  if (layout.sizeOfImage == 0 || layout.sizeOfImage > kMaxPeImageSize) {
    return "SizeOfImage " + Hex(layout.sizeOfImage) + " is zero or larger than " + Hex(kMaxPeImageSize);
  }
  if (layout.sizeOfHeaders > layout.sizeOfImage || layout.sizeOfHeaders > file.Size()) {
    return "SizeOfHeaders " + Hex(layout.sizeOfHeaders) + " exceeds the image or the file";
  }
  // Directory reads its entries unchecked on the strength of this test. All 16 directories need
  // 112 + 16 * 8 = 240 bytes.
  if (headers.directoryCount > 16 ||
      kOptionalDirectoriesOffset + uint64_t{headers.directoryCount} * 8 > headers.optionalSize) {
    return "the optional header cannot hold its " + Count(headers.directoryCount, "data directory", "data directories");
  }
  // The image is mapped wherever the host has room, never at its ImageBase:
  // without the base-relocation directory it could not be adjusted to it.
  if (headers.directoryCount <= kRelocationDirectory) {
    return "the optional header lists " + Count(headers.directoryCount, "data directory", "data directories") +
           ", too few to hold the base relocations, so the image cannot be loaded at another base";
  }
  return {};
}

// The section table: each section inside the file and the image, aligned, and
// after the headers and the section before it.
std::string ReadSections(const Bytes &file, PeHeaders &headers, PeLayout &layout) {
  if (headers.sectionCount == 0 || headers.sectionCount > kMaxPeSections) {
    return "the image has " + std::to_string(headers.sectionCount) + " sections";
  }
  // The table follows the optional header at its declared size, which may be more than its
  // directories take up.
  uint64_t sectionTable = headers.optional + headers.optionalSize;
  if (!file.Has(sectionTable, uint64_t{headers.sectionCount} * kSectionHeaderSize) ||
      sectionTable + uint64_t{headers.sectionCount} * kSectionHeaderSize > layout.sizeOfHeaders) {
    return "truncated: the section table lies past the headers or the file";
  }
  // The lowest RVA the next section may start at. Headers of 0x400 bytes with alignment 0x1000
  // give 0x1000; a section there of 0x1234 bytes moves it to 0x3000. Sections thus come in
  // ascending order and never share an alignment unit, so each can get its own protection.
  uint64_t firstFree = AlignUp(layout.sizeOfHeaders, layout.sectionAlignment);
  for (uint16_t index = 0; index < headers.sectionCount; index++) {
    uint64_t header = sectionTable + uint64_t{index} * kSectionHeaderSize;
    // A name may fill all 8 bytes without a terminator; the ninth stays zero and ends it.
    char name[9] = {};
    PeSection section;
    uint32_t rawSize = 0;
    for (int i = 0; i < 8; i++) {
      file.Read(header + i, name[i]);
    }
    section.name = name;
    file.Read(header + 8, section.virtualSize);
    file.Read(header + 12, section.rva);
    file.Read(header + 16, rawSize);
    file.Read(header + 20, section.fileOffset);
    file.Read(header + 36, section.characteristics);
    if (section.virtualSize == 0) {
      section.virtualSize = rawSize;
    }
    // Raw data padded beyond the virtual size is not loaded: virtual 0x1234 with raw 0x1400 gives
    // 0x1234. With virtual 0x3000 and raw 0x200 only 0x200 bytes come from the file, and the rest
    // stays zero in the fresh mapping.
    section.fileSize = std::min(section.virtualSize, rawSize);
    const std::string what = "section " + std::to_string(index) + " (" + section.name + ")";
    if (rawSize != 0 && !file.Has(section.fileOffset, rawSize)) {
      return what + " lies past the end of the file: " + Hex(rawSize) + " bytes at " + Hex(section.fileOffset) +
             ", file " + Hex(file.Size()) + " bytes";
    }
    if (section.rva % layout.sectionAlignment != 0) {
      return what + " at RVA " + Hex(section.rva) + " is not section-aligned";
    }
    if (section.rva < firstFree) {
      return what + " at RVA " + Hex(section.rva) + " overlaps the headers or the section before it";
    }
    if (uint64_t{section.rva} + section.virtualSize > layout.sizeOfImage) {
      return what + " ends at RVA " + Hex(uint64_t{section.rva} + section.virtualSize) + ", past SizeOfImage " +
             Hex(layout.sizeOfImage);
    }
    firstFree = AlignUp(uint64_t{section.rva} + section.virtualSize, layout.sectionAlignment);
    // An empty section has passed the same checks but has nothing to map, so it is left out.
    if (section.virtualSize != 0) {
      layout.sections.push_back(section);
    }
  }
  return {};
}

// Needs the sections already read. An entry RVA of 0 falls in the headers, which no section
// covers, and is refused.
std::string CheckEntry(const Bytes &, PeHeaders &, PeLayout &layout) {
  const PeSection *entry = SectionHolding(layout.sections, layout.entryRva, 1);
  if (entry == nullptr || !entry->Executable()) {
    return "the entry point at RVA " + Hex(layout.entryRva) + " is not in an executable section";
  }
  return {};
}

// A data directory's RVA and size (the header lists at least the relocation directory).
void Directory(const Bytes &file, const PeHeaders &headers, uint32_t index, uint32_t &rva, uint32_t &length) {
  // A directory the header does not list reads as empty.
  rva = length = 0;
  if (index < headers.directoryCount) {
    file.Read(headers.optional + kOptionalDirectoriesOffset + index * 8, rva);
    file.Read(headers.optional + kOptionalDirectoriesOffset + index * 8 + 4, length);
  }
}

std::string CheckNoImports(const Bytes &file, PeHeaders &headers, PeLayout &) {
  uint32_t importRva = 0;
  uint32_t importSize = 0;
  Directory(file, headers, kImportDirectory, importRva, importSize);
  if (importSize != 0) {
    return "the image imports from other images, which a boot-service driver here cannot do";
  }
  return {};
}

// The 64-bit absolute addresses to rebase, from the base-relocation directory.
std::string ReadRelocations(const Bytes &file, PeHeaders &headers, PeLayout &layout) {
  uint32_t relocRva = 0;
  uint32_t relocSize = 0;
  Directory(file, headers, kRelocationDirectory, relocRva, relocSize);
  // An empty directory alone is accepted and yields no fixups; together with the stripped flag it
  // means the addresses to adjust are no longer known.
  if (relocSize == 0 && (headers.fileCharacteristics & kRelocsStripped) != 0) {
    return "the image's relocations are stripped, so it cannot be loaded at another base";
  }
  if (relocSize == 0) {
    return {};
  }
  return ParseRelocations(file, layout, relocRva, relocSize, layout.dir64Fixups);
}

}  // namespace

PeParseResult ParsePeImage(const uint8_t *bytes, size_t size) {
  const Bytes file(bytes, size);
  PeHeaders headers;
  PeLayout layout;
  // The order matters: the sections need the alignment and sizes from the optional header, and the
  // entry and relocation checks search the sections.
  for (ParseStep step : {ReadFileHeader, ReadOptionalHeader, ReadSections, CheckEntry, CheckNoImports,
                         ReadRelocations}) {
    // An empty text means success, so a failing step must return a non-empty one.
    if (std::string error = step(file, headers, layout); !error.empty()) {
      return Fail(std::move(error));
    }
  }
  return {std::move(layout), {}};
}

}  // namespace sbsim
