// Host file helpers: bounded whole-file reads, complete writes, private directories.
#include "Core/HostFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <fstream>

namespace sbsim {

std::optional<FileIdentity> IdentityOf(const std::string &path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{status.st_dev, status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_size};
}

FileRead ReadWholeFile(const std::string &path, size_t limit, std::string &bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return FileRead::CannotOpen;
  }
  // Read straight into bytes, a regular file in one go at its size, and up to
  // one byte past the limit, so that a longer file shows as one.
  struct stat status {};
  size_t room = 64 * 1024;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    room = static_cast<size_t>(status.st_size);
  }
  bytes.resize(std::min(room, limit) + 1);
  size_t used = 0;
  FileRead result = FileRead::Read;
  for (;;) {
    if (used == bytes.size()) {
      if (used > limit) {
        break;
      }
      bytes.resize(used + std::min(used, limit + 1 - used));
    }
    ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      result = n < 0 ? FileRead::CannotRead : FileRead::Read;
      break;
    }
    used += static_cast<size_t>(n);
  }
  int error = errno;
  close(fd);
  errno = error;
  bytes.resize(used);
  return result == FileRead::Read && used > limit ? FileRead::TooLarge : result;
}

FileRead ReadWholeStream(std::istream &in, size_t limit, std::string &bytes) {
  // Up to one chunk past the limit, so that a longer file shows as one.
  bytes.clear();
  char chunk[64 * 1024];
  while (bytes.size() <= limit && in.read(chunk, sizeof chunk).gcount() > 0) {
    bytes.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (bytes.size() > limit) {
    return FileRead::TooLarge;
  }
  return in.bad() ? FileRead::CannotRead : FileRead::Read;
}

bool WriteAll(int fd, const std::string &content) {
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> MakePrivateDirectory(const std::filesystem::path &base, const std::string &prefix) {
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return std::nullopt;
  }
  return pattern;
}

}  // namespace sbsim
