// Host file helpers: bounded whole-file reads, complete writes, private directories.
#include "Core/HostFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace sbsim {

FileRead ReadWholeFile(const std::string &path, size_t limit, std::string &bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return FileRead::CannotOpen;
  }
  return ReadWholeStream(in, limit, bytes);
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
