/*
 * Turns the bytes of a PE image into runnable code at an address the system picks. Both
 * constructors end in Load, which parses the bytes, copies headers and sections into a writable
 * mapping, rebases the stored addresses, narrows the page access and registers executable ranges
 * with the instruction trap. A failure leaves its text in error_ and entry_ null, because the
 * entry point is set last. ReadableBytesAt answers from the ranges Load recorded, and the
 * destructor undoes the trap registrations and the mapping.
 */
#include "FirmwareImage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "InstructionTrap.h"
#include "PeImage.h"

namespace sbsim {
namespace {

constexpr size_t kMaxFileSize = 64u << 20;

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Rounds up to a multiple of alignment, which must not be zero: with 0x1000, 0x1234 becomes 0x2000
// and 0x2000 stays.
size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

int ProtectionOf(const PeSection &section) {
  int protection = PROT_NONE;
  if ((section.characteristics & PeSection::kRead) != 0) protection |= PROT_READ;
  if ((section.characteristics & PeSection::kWrite) != 0) protection |= PROT_WRITE;
  if ((section.characteristics & PeSection::kExecute) != 0) protection |= PROT_EXEC;
  return protection;
}

}  // namespace

FirmwareImage::FirmwareImage(const std::string &path, Machine &machine) {
  // Opened at its end, so that tellg gives the length; the read must therefore seek back to 0
  // first.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error_ = "cannot open image " + path;
    return;
  }
  std::streamoff length = in.tellg();
  if (length < 0 || static_cast<uint64_t>(length) > kMaxFileSize) {
    error_ = "image " + path + " is larger than a driver image can be";
    return;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char *>(bytes.data()), length)) {
    error_ = "cannot read image " + path;
    return;
  }
  Load(bytes, path, machine);
}

FirmwareImage::FirmwareImage(const std::vector<uint8_t> &bytes, const std::string &name, Machine &machine) {
  Load(bytes, name, machine);
}

// A failure after mmap returns with the mapping and any trap slots still held; the destructor
// releases them.
void FirmwareImage::Load(const std::vector<uint8_t> &bytes, const std::string &name, Machine &machine) {
  PeParseResult parsed = ParsePeImage(bytes.data(), bytes.size());
  if (!parsed.layout) {
    error_ = "image " + name + ": " + parsed.error;
    return;
  }
  const PeLayout &layout = *parsed.layout;
  size_t page = PageSize();
  if (layout.sectionAlignment % page != 0) {
    error_ = "image " + name + ": section alignment " + std::to_string(layout.sectionAlignment) +
             " is below the page size, so its sections cannot be protected separately";
    return;
  }
  mapped_ = AlignUp(layout.sizeOfImage, page);
  void *mapping = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    error_ = "image " + name + ": cannot map " + std::to_string(mapped_) + " bytes: " + std::strerror(errno);
    mapped_ = 0;
    return;
  }
  base_ = static_cast<uint8_t *>(mapping);
  size_ = layout.sizeOfImage;
  std::memcpy(base_, bytes.data(), layout.sizeOfHeaders);
  for (const PeSection &section : layout.sections) {
    std::memcpy(base_ + section.rva, bytes.data() + section.fileOffset, section.fileSize);
  }
  // Unsigned arithmetic wraps, so a mapping below imageBase works too. With imageBase 0x10000 and
  // the mapping at 0x7000000000, a stored 0x11000 becomes 0x7000001000.
  uint64_t delta = reinterpret_cast<uint64_t>(base_) - layout.imageBase;
  for (uint32_t rva : layout.dir64Fixups) {
    uint64_t address = 0;
    // Copied through a local because a fixup need not be 8-byte aligned. This must come before the
    // mprotect calls, which may leave the page read-only.
    std::memcpy(&address, base_ + rva, sizeof address);
    address += delta;
    std::memcpy(base_ + rva, &address, sizeof address);
  }
  // Everything but the sections' own pages becomes inaccessible; the headers stay readable.
  mprotect(base_, mapped_, PROT_NONE);
  mprotect(base_, AlignUp(layout.sizeOfHeaders, page), PROT_READ);
  uintptr_t start = reinterpret_cast<uintptr_t>(base_);
  readable_.push_back({start, start + layout.sizeOfHeaders});
  for (const PeSection &section : layout.sections) {
    size_t length = AlignUp(section.virtualSize, layout.sectionAlignment);
    // Rounding to the section alignment can pass the end of the mapping: a 0x800-byte section at
    // 0x10000, aligned to 0x10000, in a 0x11000-byte mapping is cut to 0x1000.
    length = std::min(length, mapped_ - section.rva);
    if (mprotect(base_ + section.rva, length, ProtectionOf(section)) != 0) {
      error_ = "image " + name + ": cannot protect section " + section.name + ": " + std::strerror(errno);
      return;
    }
    if ((section.characteristics & PeSection::kRead) != 0) {
      readable_.push_back({start + section.rva, start + section.rva + section.virtualSize});
    }
    if (section.Executable()) {
      int slot = RegisterTrappedCode(reinterpret_cast<uintptr_t>(base_ + section.rva),
                                     reinterpret_cast<uintptr_t>(base_ + section.rva + section.virtualSize),
                                     &machine);
      if (slot < 0) {
        error_ = "image " + name + ": too many firmware images are loaded at once";
        return;
      }
      trapSlots_.push_back(slot);
    }
  }
  entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(base_ + layout.entryRva);
}

std::optional<size_t> FirmwareImage::ReadableBytesAt(uintptr_t address) const {
  for (const auto &[start, end] : readable_) {
    if (address >= start && address < end) {
      // Counts to the end of this one range, even if another adjoins it.
      return end - address;
    }
  }
  return std::nullopt;
}

FirmwareImage::~FirmwareImage() {
  // The trap must forget the ranges before munmap frees their addresses for reuse.
  for (int slot : trapSlots_) {
    UnregisterTrappedCode(slot);
  }
  if (base_ != nullptr) {
    munmap(base_, mapped_);
  }
}

}  // namespace sbsim
