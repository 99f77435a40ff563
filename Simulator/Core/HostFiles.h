// Host files as the simulator and sbsim use them: a whole file read with a
// bound, a buffer written out completely, a directory of the user's own for
// temporary files.
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>

namespace sbsim {

enum class FileRead { Read, CannotOpen, TooLarge, CannotRead };

// Reads the file at path into bytes, whatever kind of file it is (the size of a
// pipe or a device is not known before): at most limit bytes, TooLarge when
// there are more. On CannotOpen and CannotRead errno says why.
FileRead ReadWholeFile(const std::string &path, size_t limit, std::string &bytes);
// The same for a stream that is open already (standard input, say).
FileRead ReadWholeStream(std::istream &in, size_t limit, std::string &bytes);

// What tells one version of a regular file from another without reading it:
// where it is (device and inode), when it was last written and its size.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  int64_t size = 0;
  auto operator<=>(const FileIdentity &) const = default;
};
// The identity of the regular file at path; nothing for any other kind of file
// (a pipe, a device), whose content may change without it, or when it is absent.
std::optional<FileIdentity> IdentityOf(const std::string &path);

// Writes all of content to fd, however many writes that takes; false with errno
// set when a write fails.
bool WriteAll(int fd, const std::string &content);

// Makes a new directory that only this user may use, base/prefix followed by six
// random characters: its path, or nothing with errno set.
std::optional<std::string> MakePrivateDirectory(const std::filesystem::path &base, const std::string &prefix);

}  // namespace sbsim
