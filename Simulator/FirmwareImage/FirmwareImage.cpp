// Loading the firmware image onto its emulator, and its copies kept per thread for the next boot.
#include "FirmwareImage/FirmwareImage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Core/HostFiles.h"
#include "FirmwareImage/Emulator.h"
#include "FirmwareImage/FirmwareCoverage.h"
#include "FirmwareImage/ImageCallGate.h"
#include "Machine/Machine.h"
#include "FirmwareImage/PeImage.h"
#include "FirmwareImage/PeUnwind.h"

namespace sbsim {
namespace {

constexpr size_t kMaxFileSize = 64u << 20;
constexpr size_t kKeptIdleCopies = 4;

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The host never executes the image: without execute access a host call of its
// code faults into the call gate.
int HostProtectionOf(const PeSection &section) {
  int protection = PROT_NONE;
  if ((section.characteristics & PeSection::kRead) != 0) protection |= PROT_READ;
  if ((section.characteristics & PeSection::kWrite) != 0) protection |= PROT_WRITE;
  if (section.Executable()) protection |= PROT_READ;  // the emulator fetches through it
  return protection;
}

uint32_t GuestProtectionOf(const PeSection &section) {
  uint32_t protection = UC_PROT_NONE;
  if ((section.characteristics & PeSection::kRead) != 0) protection |= UC_PROT_READ;
  if ((section.characteristics & PeSection::kWrite) != 0) protection |= UC_PROT_WRITE;
  if (section.Executable()) protection |= UC_PROT_EXEC | UC_PROT_READ;
  return protection;
}

}  // namespace

struct FirmwareImage::Copy {
  std::string file;  // what it was loaded from: the key for reuse
  std::string path;  // and where, with the file's identity then: the key a boot tries first
  std::optional<FileIdentity> identity;
  uint8_t *base = nullptr;
  size_t mapped = 0;          // bytes mapped, whole pages
  uint64_t size = 0;          // SizeOfImage
  uint32_t entryRva = 0;
  std::vector<std::pair<uintptr_t, uintptr_t>> readable;  // [start, end) of the headers and readable sections
  std::vector<std::pair<size_t, std::vector<uint8_t>>> writable;  // offset and bytes as loaded
  std::vector<MemoryRange> writableRanges;  // the writable sections
  std::vector<std::pair<uintptr_t, uintptr_t>> code;  // [start, end) of the executable sections
  std::unique_ptr<Emulator> emulator;
  uc_hook blockHook = 0;  // counts blocks into `blocks` while coverage is on
  BlockCounts blocks;
  bool inUse = false;
  uint64_t lastUse = 0;

  Copy() = default;
  Copy(const Copy &) = delete;
  Copy &operator=(const Copy &) = delete;
  ~Copy() {
    emulator.reset();
    if (base != nullptr) {
      munmap(base, mapped);
    }
  }

  // Maps, relocates and protects the image; an error sentence, or empty.
  std::string Build(const PeLayout &layout) {
    size_t page = PageSize();
    if (layout.sectionAlignment % page != 0) {
      return "section alignment " + std::to_string(layout.sectionAlignment) +
             " is below the page size, so its sections cannot be protected separately";
    }
    mapped = AlignUp(layout.sizeOfImage, page);
    void *mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
      std::string error = "cannot map " + std::to_string(mapped) + " bytes: " + std::strerror(errno);
      mapped = 0;
      return error;
    }
    base = static_cast<uint8_t *>(mapping);
    size = layout.sizeOfImage;
    entryRva = layout.entryRva;
    std::memcpy(base, file.data(), layout.sizeOfHeaders);
    for (const PeSection &section : layout.sections) {
      std::memcpy(base + section.rva, file.data() + section.fileOffset, section.fileSize);
    }
    uint64_t delta = reinterpret_cast<uint64_t>(base) - layout.imageBase;
    for (uint32_t rva : layout.dir64Fixups) {
      uint64_t address = 0;
      std::memcpy(&address, base + rva, sizeof address);
      address += delta;
      std::memcpy(base + rva, &address, sizeof address);
    }
    emulator = std::make_unique<Emulator>();
    // Everything but the sections' own pages becomes inaccessible; the headers stay readable.
    mprotect(base, mapped, PROT_NONE);
    size_t headers = AlignUp(layout.sizeOfHeaders, page);
    mprotect(base, headers, PROT_READ);
    auto start = reinterpret_cast<uintptr_t>(base);
    if (!emulator->MapImage(start, headers, UC_PROT_READ)) {
      return "cannot map its headers into the emulator";
    }
    readable.push_back({start, start + layout.sizeOfHeaders});
    for (const PeSection &section : layout.sections) {
      size_t length = std::min(AlignUp(section.virtualSize, layout.sectionAlignment), mapped - section.rva);
      if (mprotect(base + section.rva, length, HostProtectionOf(section)) != 0) {
        return "cannot protect section " + section.name + ": " + std::strerror(errno);
      }
      if (!emulator->MapImage(start + section.rva, length, GuestProtectionOf(section))) {
        return "cannot map section " + section.name + " into the emulator";
      }
      if ((section.characteristics & PeSection::kRead) != 0) {
        readable.push_back({start + section.rva, start + section.rva + section.virtualSize});
      }
      if ((section.characteristics & PeSection::kWrite) != 0) {
        writable.push_back({section.rva, std::vector<uint8_t>(base + section.rva, base + section.rva + length)});
        writableRanges.push_back({start + section.rva, start + section.rva + section.virtualSize});
      }
      if (section.Executable()) {
        emulator->WatchCode(base + section.rva, base + section.rva + section.virtualSize);
        code.push_back({start + section.rva, start + section.rva + section.virtualSize});
      }
    }
    return "";
  }

  // Counts the blocks of the image's code while coverage is on; hooks stay on
  // the engine across boots, so one is added or removed only when that changes.
  void FollowCoverage() {
    if (FirmwareCoverageOn() == (blockHook != 0)) return;
    uc_engine *engine = emulator->Engine();
    if (blockHook != 0) {
      uc_hook_del(engine, blockHook);
      blockHook = 0;
      return;
    }
    if (code.empty()) return;
    uc_hook_add(engine, &blockHook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&OnBlock), this, code.front().first,
                code.back().second - 1);
  }

  static void OnBlock(uc_engine *, uint64_t address, uint32_t size, void *self) {
    auto *copy = static_cast<Copy *>(self);
    BlockRun &run = copy->blocks[static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(copy->base))];
    run.size = size;
    run.count++;
  }

  // Hands the blocks one boot counted to the run's coverage.
  void TakeBlocks() {
    if (!blocks.empty()) AddFirmwareBlocks(blocks);
    blocks.clear();
  }

  // Puts back what a boot may have changed: the writable sections. The engine
  // notices only the guest's own writes to code, so the translations of a
  // writable code section, which may be of what the last boot wrote there, go too.
  void Restore() {
    for (const auto &[offset, bytes] : writable) {
      std::memcpy(base + offset, bytes.data(), bytes.size());
      auto start = reinterpret_cast<uintptr_t>(base) + offset;
      for (const auto &[codeStart, codeEnd] : code) {
        if (codeStart < start + bytes.size() && start < codeEnd) {
          emulator->DropTranslations(std::max(codeStart, start), std::min<uintptr_t>(codeEnd, start + bytes.size()));
        }
      }
    }
  }
};

namespace {

// The copies this thread has loaded, in use or kept for the next image of their file.
thread_local std::vector<std::unique_ptr<FirmwareImage::Copy>> tCopies;
thread_local uint64_t tUses = 0;

FirmwareImage::Copy *IdleCopyOf(const std::string &bytes) {
  for (auto &copy : tCopies) {
    if (!copy->inUse && copy->file == bytes) {
      return copy.get();
    }
  }
  return nullptr;
}

// An idle copy of the file at path that is still as it was when the copy was
// made, so that a boot of it need not read the file again.
FirmwareImage::Copy *IdleCopyOf(const std::string &path, const FileIdentity &identity) {
  for (auto &copy : tCopies) {
    if (!copy->inUse && copy->path == path && copy->identity == identity) {
      return copy.get();
    }
  }
  return nullptr;
}

// Keeps at most kKeptIdleCopies idle copies, dropping the least recently used.
void TrimIdleCopies() {
  for (;;) {
    auto idle = [](const auto &copy) { return !copy->inUse; };
    if (static_cast<size_t>(std::count_if(tCopies.begin(), tCopies.end(), idle)) <= kKeptIdleCopies) {
      return;
    }
    auto oldest = tCopies.end();
    for (auto it = tCopies.begin(); it != tCopies.end(); ++it) {
      if (idle(*it) && (oldest == tCopies.end() || (*it)->lastUse < (*oldest)->lastUse)) {
        oldest = it;
      }
    }
    tCopies.erase(oldest);
  }
}

}  // namespace

FirmwareImage::FirmwareImage(const std::string &path, Machine &machine) {
  std::optional<FileIdentity> identity = IdentityOf(path);
  if (Copy *copy = identity ? IdleCopyOf(path, *identity) : nullptr; copy != nullptr) {
    copy->Restore();
    Use(*copy, path, machine);
    return;
  }
  std::string file;
  switch (ReadWholeFile(path, kMaxFileSize, file)) {
    case FileRead::Read: break;
    case FileRead::CannotOpen: error_ = "cannot open image " + path; return;
    case FileRead::TooLarge: error_ = "image " + path + " is larger than a driver image can be"; return;
    case FileRead::CannotRead: error_ = "cannot read image " + path; return;
  }
  Load(file, path, identity, machine);
}

void FirmwareImage::Load(const std::string &bytes, const std::string &name,
                         const std::optional<FileIdentity> &identity, Machine &machine) {
  Copy *copy = IdleCopyOf(bytes);
  if (copy != nullptr) {
    copy->Restore();
  } else {
    PeParseResult parsed = ParsePeImage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    if (!parsed.layout) {
      error_ = "image " + name + ": " + parsed.error;
      return;
    }
    auto fresh = std::make_unique<Copy>();
    fresh->file = bytes;
    std::string error = fresh->Build(*parsed.layout);
    if (!error.empty()) {
      error_ = "image " + name + ": " + error;
      return;
    }
    copy = tCopies.emplace_back(std::move(fresh)).get();
  }
  copy->path = name;
  copy->identity = identity;
  Use(*copy, name, machine);
}

void FirmwareImage::Use(Copy &copy, const std::string &name, Machine &machine) {
  auto start = reinterpret_cast<uintptr_t>(copy.base);
  gateSlot_ = RegisterImageCode(start, start + copy.mapped, copy.emulator.get());
  if (gateSlot_ < 0) {
    error_ = "image " + name + ": too many firmware images are loaded at once";
    return;
  }
  copy.FollowCoverage();
  copy.inUse = true;
  copy.lastUse = ++tUses;
  copy.emulator->Attach(&machine);
  copy_ = &copy;
}

EFI_IMAGE_ENTRY_POINT FirmwareImage::Entry() const {
  return copy_ == nullptr ? nullptr : reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(copy_->base + copy_->entryRva);
}

void *FirmwareImage::Base() const { return copy_ == nullptr ? nullptr : copy_->base; }

uint64_t FirmwareImage::Size() const { return copy_ == nullptr ? 0 : copy_->size; }

Emulator *FirmwareImage::Processor() const { return copy_ == nullptr ? nullptr : copy_->emulator.get(); }

std::optional<size_t> FirmwareImage::ReadableBytesAt(uintptr_t address) const {
  if (copy_ == nullptr) {
    return std::nullopt;
  }
  for (const auto &[start, end] : copy_->readable) {
    if (address >= start && address < end) {
      return end - address;
    }
  }
  return std::nullopt;
}

// While the guest is in a host function its stack pointer stays at the return
// address of the call, until the function returns.
std::vector<uint64_t> FirmwareImage::CallerFrames(size_t most) const {
  if (copy_ == nullptr) {
    return {};
  }
  Emulator *emulator = copy_->emulator.get();
  uint64_t rsp = 0;
  uc_reg_read(emulator->Engine(), UC_X86_REG_RSP, &rsp);
  GuestRead read = [emulator](uint64_t address, void *buffer, size_t size) {
    return emulator->ReadMemory(address, buffer, size);
  };
  return PeStackFrames(copy_->base, copy_->size, rsp, read, most);
}

const std::vector<MemoryRange> &FirmwareImage::WritableRanges() const {
  return copy_ == nullptr ? LoadedImage::WritableRanges() : copy_->writableRanges;
}

bool FirmwareImage::GuestMayRead(uintptr_t address, size_t size) const {
  return copy_ != nullptr && copy_->emulator->GuestMayRead(address, size);
}

bool FirmwareImage::GuestMayWrite(uintptr_t address, size_t size) const {
  return copy_ != nullptr && copy_->emulator->GuestMayWrite(address, size);
}

bool FirmwareImage::CodeAt(uintptr_t address) const {
  return copy_ != nullptr && std::any_of(copy_->code.begin(), copy_->code.end(), [address](const auto &range) {
           return address >= range.first && address < range.second;
         });
}

FirmwareImage::~FirmwareImage() {
  UnregisterImageCode(gateSlot_);
  if (copy_ != nullptr) {
    copy_->emulator->Attach(nullptr);
    copy_->TakeBlocks();
    copy_->inUse = false;
    TrimIdleCopies();
  }
}

}  // namespace sbsim
