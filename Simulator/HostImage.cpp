#include "HostImage.h"

#include "ElfFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sbsim {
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

constexpr std::streamoff kMaxHostImageBytes = 64 << 20;

// Reads the whole file in one go: a boot copies the image every time.
bool ReadImageFile(const std::string &path, std::string &bytes, std::string &error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "cannot open image " + path;
    return false;
  }
  std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxHostImageBytes) {
    error = "image " + path + " is not a regular file of at most " + std::to_string(kMaxHostImageBytes) + " bytes";
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    error = "cannot read image " + path;
    return false;
  }
  return true;
}

// Copies the image's bytes into a file of its own in a new private directory,
// so that the dynamic loader maps it anew and a debugger can open it by its
// path. Returns the copy's path, or empty with error set.
std::string CopyToPrivateFile(const std::string &path, const std::string &bytes, std::string &directory,
                              std::string &error) {
  std::string pattern = (CopyDirectoryBase() / "sbsim-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a directory for the image copy: " + std::string(std::strerror(errno));
    return {};
  }
  directory = pattern;
  std::string copy = directory + "/" + std::filesystem::path(path).filename().string();
  int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create the image copy " + copy + ": " + std::strerror(errno);
    return {};
  }
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      error = "writing the image copy " + copy + ": " + std::strerror(errno);
      close(fd);
      return {};
    }
    written += static_cast<size_t>(n);
  }
  close(fd);
  return copy;
}

}  // namespace

HostImage::HostImage(const std::string &path) {
  if (!ReadImageFile(path, file_, error_)) {
    return;
  }
  if (auto problem = ElfLoadProblem(file_)) {
    error_ = "cannot load image " + path + ": " + *problem;
    return;
  }
  std::string copy = CopyToPrivateFile(path, file_, directory_, error_);
  if (copy.empty()) {
    return;
  }
  handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = std::string("cannot load image ") + path + ": " + dlerror();
    return;
  }
  entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(handle_, "_ModuleEntryPoint"));
  if (entry_ == nullptr) {
    error_ = "image " + path + " has no _ModuleEntryPoint";
    return;
  }
  link_map *map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
    base_ = reinterpret_cast<void *>(map->l_addr);
    size_ = MappedSize(map->l_addr);
    code_ = CodeSpan(map->l_addr);
  }
}

HostImage::~HostImage() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

void *HostImage::Symbol(const char *name) const { return handle_ == nullptr ? nullptr : dlsym(handle_, name); }

}  // namespace sbsim

namespace sbsim {
namespace {

// Calls fn(start, end, flags) for each loaded segment of the object loaded at base.
template <typename Fn>
void EachSegment(uintptr_t base, Fn fn) {
  struct Search {
    uintptr_t base;
    Fn *fn;
  } search{base, &fn};
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        auto *search = static_cast<Search *>(data);
        if (info->dlpi_addr != search->base) {
          return 0;
        }
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr) &header = info->dlpi_phdr[i];
          if (header.p_type == PT_LOAD) {
            uintptr_t start = info->dlpi_addr + header.p_vaddr;
            (*search->fn)(start, start + header.p_memsz, header.p_flags);
          }
        }
        return 1;
      },
      &search);
}

}  // namespace

// The span the image's segments take in memory, zero-filled data included; the
// file itself may be larger (debug information) or smaller.
uint64_t HostImage::MappedSize(uintptr_t base) {
  uintptr_t end = base;
  EachSegment(base, [&](uintptr_t, uintptr_t segmentEnd, uint32_t) { end = std::max(end, segmentEnd); });
  return end - base;
}

// From the first executable segment's start to the last one's end.
std::pair<uintptr_t, uintptr_t> HostImage::CodeSpan(uintptr_t base) {
  uintptr_t begin = UINTPTR_MAX, end = 0;
  EachSegment(base, [&](uintptr_t start, uintptr_t segmentEnd, uint32_t flags) {
    if ((flags & PF_X) != 0) {
      begin = std::min(begin, start);
      end = std::max(end, segmentEnd);
    }
  });
  return begin < end ? std::pair{begin, end} : std::pair<uintptr_t, uintptr_t>{0, 0};
}

std::string HostImage::Describe(uintptr_t address) const {
  if (handle_ != nullptr && address >= code_.first && address < code_.second) {
    if (auto function = ElfFunctionAt(file_, address - reinterpret_cast<uintptr_t>(base_))) {
      return *function;
    }
  }
  return LoadedImage::Describe(address);
}

std::optional<size_t> HostImage::ReadableBytesAt(uintptr_t address) const {
  if (handle_ == nullptr) {
    return std::nullopt;
  }
  std::optional<size_t> bytes;
  EachSegment(reinterpret_cast<uintptr_t>(base_), [&](uintptr_t start, uintptr_t end, uint32_t flags) {
    if ((flags & PF_R) != 0 && address >= start && address < end) {
      bytes = end - address;
    }
  });
  return bytes;
}

}  // namespace sbsim
