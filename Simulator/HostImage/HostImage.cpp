// Loading the host image from a private copy, once, and restoring it for every boot.
#include "HostImage/HostImage.h"

#include "Core/HostFiles.h"
#include "Core/HostObjectArena.h"
#include "Core/MemoryRange.h"
#include "Core/ThreadStack.h"
#include "Core/UncheckedBytes.h"
#include "HostImage/ElfFile.h"
#include "HostImage/ImageUnwind.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unwind.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "HostImage/ProcessMemory.h"

namespace sbsim {
namespace {

// The file as it is now: a rebuilt image is another file, whose copies are new.
using FileKey = std::pair<std::string, FileIdentity>;


}  // namespace

// One loaded copy of an image file: where it lies, which of its bytes are
// readable, and its writable data as the loader left it.
struct HostImageCopy {
  struct Range {
    uintptr_t start, end;
  };
  struct Snapshot {
    uint8_t *at;
    std::vector<uint8_t> bytes;
  };

  // Puts the writable data back as it was right after loading.
  void Restore() {
    for (const Snapshot &snapshot : writable) {
      CopyUnchecked(snapshot.at, snapshot.bytes.data(), snapshot.bytes.size());
    }
  }

  FileKey key;
  std::string file;       // the image as read, for the names of its functions
  void *handle = nullptr;
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  void *base = nullptr;
  uint64_t size = 0;  // the span of its segments in memory
  Range code{0, 0};   // from the first executable segment's start to the last one's end
  std::vector<Range> readable;
  std::vector<Snapshot> writable;
  std::vector<MemoryRange> writableRanges;  // the writable data
  const uint8_t *frameHeader = nullptr;     // .eh_frame_hdr, where the loader mapped it
  std::optional<ImageUnwinder> unwinder;    // its rows kept for every boot of the copy
};

namespace {

// Where the copies go: $TMPDIR when it is set, else /dev/shm, which is memory,
// so that a boot writes nothing to disk, else the system's temporary directory.
std::filesystem::path CopyDirectoryBase() {
  if (const char *tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
    return tmp;
  }
  if (access("/dev/shm", W_OK | X_OK) == 0) {
    return "/dev/shm";
  }
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored);
}

constexpr size_t kMaxHostImageBytes = 64 << 20;

bool ReadImageFile(const std::string &path, std::string &bytes, std::string &error) {
  switch (ReadWholeFile(path, kMaxHostImageBytes, bytes)) {
    case FileRead::Read: return true;
    case FileRead::CannotOpen: error = "cannot open image " + path; break;
    case FileRead::TooLarge:
      error = "image " + path + " is not a regular file of at most " + std::to_string(kMaxHostImageBytes) + " bytes";
      break;
    case FileRead::CannotRead: error = "cannot read image " + path; break;
  }
  return false;
}

// Copies the image's bytes into a file of its own in a new private directory,
// so that the dynamic loader maps it anew and a debugger can open it by its
// path. Returns the copy's path, or empty with error set.
std::string CopyToPrivateFile(const std::string &path, const std::string &bytes, std::string &directory,
                              std::string &error) {
  std::optional<std::string> made = MakePrivateDirectory(CopyDirectoryBase(), "sbsim-");
  if (!made) {
    error = "cannot make a directory for the image copy: " + std::string(std::strerror(errno));
    return {};
  }
  directory = *made;
  std::string copy = directory + "/" + std::filesystem::path(path).filename().string();
  int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create the image copy " + copy + ": " + std::strerror(errno);
    return {};
  }
  if (!WriteAll(fd, bytes)) {
    error = "writing the image copy " + copy + ": " + std::strerror(errno);
    close(fd);
    return {};
  }
  close(fd);
  return copy;
}

void RemoveDirectory(const std::string &directory) {
  if (!directory.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
}

// Collects the copy's readable segments, its span and its code, and snapshots the part
// of its writable segments that stays writable (the loader makes the relocated
// part read-only).
int DescribeSegments(dl_phdr_info *info, size_t, void *data) {
  auto *copy = static_cast<HostImageCopy *>(data);
  if (info->dlpi_addr != reinterpret_cast<uintptr_t>(copy->base)) {
    return 0;
  }
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t readOnlyEnd = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type == PT_GNU_RELRO) {
      readOnlyEnd = (info->dlpi_addr + header.p_vaddr + header.p_memsz) & ~(page - 1);
    } else if (header.p_type == PT_GNU_EH_FRAME) {
      copy->frameHeader = reinterpret_cast<const uint8_t *>(info->dlpi_addr + header.p_vaddr);
    }
  }
  uintptr_t spanEnd = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) {
      continue;
    }
    uintptr_t start = info->dlpi_addr + header.p_vaddr;
    uintptr_t end = start + header.p_memsz;
    spanEnd = std::max(spanEnd, end);
    if ((header.p_flags & PF_R) != 0) {
      copy->readable.push_back({start, end});
    }
    if ((header.p_flags & PF_X) != 0) {
      copy->code.start = copy->code.end == 0 ? start : std::min(copy->code.start, start);
      copy->code.end = std::max(copy->code.end, end);
    }
    if ((header.p_flags & PF_W) != 0) {
      uintptr_t from = std::max(start, readOnlyEnd);
      if (from < end) {
        auto *at = reinterpret_cast<uint8_t *>(from);
        copy->writable.push_back({at, std::vector<uint8_t>(end - from)});
        CopyUnchecked(copy->writable.back().bytes.data(), at, end - from);
        copy->writableRanges.push_back({from, end});
      }
    }
  }
  copy->size = spanEnd - info->dlpi_addr;
  copy->unwinder.emplace(copy->frameHeader, MemoryRange{copy->code.start, copy->code.end});
  return 1;
}

std::unique_ptr<HostImageCopy> LoadCopy(const std::string &path, std::string &error) {
  auto copy = std::make_unique<HostImageCopy>();
  if (!ReadImageFile(path, copy->file, error)) {
    return nullptr;
  }
  if (auto problem = ElfLoadProblem(copy->file)) {
    error = "cannot load image " + path + ": " + *problem;
    return nullptr;
  }
  std::string directory;
  std::string file = CopyToPrivateFile(path, copy->file, directory, error);
  if (!file.empty()) {
    copy->handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  // The loader has mapped the file and a debugger has read it while dlopen ran,
  // so the file is needed no more: removed now, nothing is left if sbsim is killed.
  RemoveDirectory(directory);
  if (copy->handle == nullptr) {
    if (!file.empty()) {
      error = std::string("cannot load image ") + path + ": " + dlerror();
    }
  } else if ((copy->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(copy->handle, "_ModuleEntryPoint"))) ==
             nullptr) {
    error = "image " + path + " has no _ModuleEntryPoint";
  } else {
    link_map *map = nullptr;
    if (dlinfo(copy->handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
      copy->base = reinterpret_cast<void *>(map->l_addr);
    }
    dl_iterate_phdr(DescribeSegments, copy.get());
    return copy;
  }
  if (copy->handle != nullptr) {
    dlclose(copy->handle);
  }
  return nullptr;
}

std::optional<FileKey> KeyOf(const std::string &path) {
  std::optional<FileIdentity> identity = IdentityOf(path);
  if (!identity) {
    return std::nullopt;
  }
  return FileKey{path, *identity};
}

// The copies not in use, by file; shared by every thread. The copies stay
// loaded until the process ends (a machine destroyed during exit may still
// give one back).
class CopyPool {
 public:
  std::unique_ptr<HostImageCopy> Take(const FileKey &key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = idle_.find(key);
    if (found == idle_.end() || found->second.empty()) {
      return nullptr;
    }
    std::unique_ptr<HostImageCopy> copy = std::move(found->second.back());
    found->second.pop_back();
    return copy;
  }
  void Give(std::unique_ptr<HostImageCopy> copy) {
    std::lock_guard<std::mutex> lock(mutex_);
    FileKey key = copy->key;
    idle_[key].push_back(std::move(copy));
  }

 private:
  std::mutex mutex_;
  std::map<FileKey, std::vector<std::unique_ptr<HostImageCopy>>> idle_;
};

CopyPool &Copies() {
  static CopyPool *pool = new CopyPool;
  return *pool;
}

}  // namespace

HostImage::HostImage(std::unique_ptr<HostImageCopy> copy) : copy_(std::move(copy)) { copy_->Restore(); }

std::unique_ptr<HostImage> HostImage::TakeLoadedCopy(const std::string &path) {
  std::optional<FileKey> key = KeyOf(path);
  std::unique_ptr<HostImageCopy> copy = key ? Copies().Take(*key) : nullptr;
  return copy ? std::unique_ptr<HostImage>(new HostImage(std::move(copy))) : nullptr;
}

HostImage::HostImage(const std::string &path) {
  std::optional<FileKey> key = KeyOf(path);
  if (!key) {
    error_ = "cannot open image " + path;
    return;
  }
  copy_ = Copies().Take(*key);
  if (copy_) {
    copy_->Restore();
    return;
  }
  copy_ = LoadCopy(path, error_);
  if (copy_) {
    copy_->key = std::move(*key);
  }
}

HostImage::~HostImage() {
  if (copy_) {
    // A coverage build writes the boot's counts now; restoring the copy for the
    // next boot sets its counters back to zero. Copies on other threads add to
    // the same count files, and the file locks that keep processes apart do not
    // keep threads apart: one dump at a time.
    if (void *dump = dlsym(copy_->handle, "__gcov_dump")) {
      static std::mutex dumping;
      std::lock_guard<std::mutex> one(dumping);
      reinterpret_cast<void (*)()>(dump)();
    }
    Copies().Give(std::move(copy_));
  }
}

EFI_IMAGE_ENTRY_POINT HostImage::Entry() const { return copy_ ? copy_->entry : nullptr; }
void *HostImage::Base() const { return copy_ ? copy_->base : nullptr; }
uint64_t HostImage::Size() const { return copy_ ? copy_->size : 0; }

void *HostImage::Symbol(const char *name) const { return copy_ ? dlsym(copy_->handle, name) : nullptr; }

std::pair<uintptr_t, uintptr_t> HostImage::Code() const {
  return copy_ ? std::pair{copy_->code.start, copy_->code.end} : std::pair<uintptr_t, uintptr_t>{0, 0};
}

namespace {

struct FrameWalk {
  uintptr_t begin, end;  // the image's code
  size_t most;
  std::vector<uint64_t> frames;
};

_Unwind_Reason_Code TakeImageFrame(_Unwind_Context *context, void *data) {
  auto &walk = *static_cast<FrameWalk *>(data);
  uintptr_t ip = _Unwind_GetIP(context);
  if (ip >= walk.begin && ip < walk.end) {
    walk.frames.push_back(ip);
  } else if (!walk.frames.empty()) {
    return _URC_END_OF_STACK;  // back in the host: the image's part of the stack is done
  }
  return walk.frames.size() < walk.most ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

// The image runs natively with its unwind information (.eh_frame), so the
// host's unwinder walks its frames like any others.
std::vector<uint64_t> HostImage::CallerFrames(size_t most) const {
  if (!copy_ || most == 0) {
    return {};
  }
  FrameWalk walk{copy_->code.start, copy_->code.end, most, {}};
  _Unwind_Backtrace(&TakeImageFrame, &walk);
  return walk.frames;
}

// The image's own walk where it can follow every frame, else the host's unwinder.
std::vector<uint64_t> HostImage::CallerFramesFrom(size_t most, const ImageCallFrame &from) const {
  if (!copy_ || most == 0) {
    return {};
  }
  std::optional<std::vector<uint64_t>> frames;
  if (copy_->unwinder) {
    frames = copy_->unwinder->Walk(from, most, ThreadStack());
  }
  if (frames) {
    return std::move(*frames);
  }
  return CallerFrames(most);
}

const std::vector<MemoryRange> &HostImage::WritableRanges() const {
  return copy_ ? copy_->writableRanges : LoadedImage::WritableRanges();
}

std::string HostImage::Describe(uintptr_t address) const {
  if (copy_ && address >= copy_->code.start && address < copy_->code.end) {
    if (auto function = ElfFunctionAt(copy_->file, address - reinterpret_cast<uintptr_t>(copy_->base))) {
      return *function;
    }
  }
  return LoadedImage::Describe(address);
}

std::optional<size_t> HostImage::ReadableBytesAt(uintptr_t address) const {
  if (copy_) {
    for (const HostImageCopy::Range &range : copy_->readable) {
      if (address >= range.start && address < range.end) {
        return range.end - address;
      }
    }
  }
  return std::nullopt;
}

}  // namespace sbsim

namespace sbsim {
bool HostImage::CodeAt(uintptr_t address) const {
  auto [begin, end] = Code();
  return address >= begin && address < end;
}

// The image runs on the calling thread's stack, which it reads and writes as
// its own. The host-object arena stays mapped readable for the process's life,
// so a read there (the host's tables, the controllers' device paths) needs no
// kernel check.
bool HostImage::GuestMayRead(uintptr_t address, size_t size) const {
  std::optional<size_t> readable = ReadableBytesAt(address);
  auto [objectsBegin, objectsEnd] = HostObjectArena::Range();
  return (readable && size <= *readable) || ThreadStack().Holds(address, size) ||
         MemoryRange{objectsBegin, objectsEnd}.Holds(address, size) || ProcessMayRead(address, size);
}

bool HostImage::GuestMayWrite(uintptr_t address, size_t size) const {
  if (ThreadStack().Holds(address, size)) {
    return true;
  }
  if (copy_) {
    for (const HostImageCopy::Snapshot &data : copy_->writable) {
      auto begin = reinterpret_cast<uintptr_t>(data.at);
      if (MemoryRange{begin, begin + data.bytes.size()}.Holds(address, size)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace sbsim
