#include "HostImage.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace sbsim {
namespace {

// Copies the file into an anonymous in-memory file and returns its descriptor.
int CopyToMemoryFile(const std::string &path, std::string &error, uint64_t &size) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    error = "cannot open image " + path;
    return -1;
  }
  // One read of the whole file: a boot copies the image every time.
  std::vector<char> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    error = "cannot read image " + path;
    return -1;
  }
  size = bytes.size();
  int fd = memfd_create("SbServiceProtocolDxe", MFD_CLOEXEC);
  if (fd < 0) {
    error = std::string("memfd_create: ") + std::strerror(errno);
    return -1;
  }
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      error = std::string("writing the image copy: ") + std::strerror(errno);
      close(fd);
      return -1;
    }
    written += static_cast<size_t>(n);
  }
  return fd;
}

}  // namespace

HostImage::HostImage(const std::string &path) {
  int fd = CopyToMemoryFile(path, error_, size_);
  if (fd < 0) {
    return;
  }
  std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  handle_ = dlopen(procPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  close(fd);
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
  }
}

HostImage::~HostImage() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
}

void *HostImage::Symbol(const char *name) const { return handle_ == nullptr ? nullptr : dlsym(handle_, name); }

}  // namespace sbsim

namespace sbsim {
namespace {

struct SegmentSearch {
  uintptr_t base;
  uintptr_t address;
  std::optional<size_t> bytes;
};

int FindSegment(dl_phdr_info *info, size_t, void *data) {
  auto *search = static_cast<SegmentSearch *>(data);
  if (info->dlpi_addr != search->base) {
    return 0;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_R) == 0) {
      continue;
    }
    uintptr_t start = info->dlpi_addr + header.p_vaddr;
    uintptr_t end = start + header.p_memsz;
    if (search->address >= start && search->address < end) {
      search->bytes = end - search->address;
      return 1;
    }
  }
  return 0;
}

}  // namespace

std::optional<size_t> HostImage::ReadableBytesAt(uintptr_t address) const {
  if (handle_ == nullptr) {
    return std::nullopt;
  }
  SegmentSearch search{reinterpret_cast<uintptr_t>(base_), address, std::nullopt};
  dl_iterate_phdr(FindSegment, &search);
  return search.bytes;
}

}  // namespace sbsim
