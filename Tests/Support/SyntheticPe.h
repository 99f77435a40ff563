// A small PE32+ boot-service driver assembled in memory, for tests and benchmarks
// of the firmware-image loader that need code of their own: a .text section of
// machine code, a .data section larger than the bytes the file holds, and 64-bit
// absolute pointers in .data with their base relocations.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sbtest {

struct SyntheticPe {
  static constexpr uint64_t kImageBase = 0x140000000;
  static constexpr uint32_t kTextRva = 0x1000;
  static constexpr uint32_t kDataRva = 0x2000;
  static constexpr uint32_t kDataVirtualSize = 0x2000;  // the file holds the first 0x200 bytes
  static constexpr uint32_t kRelocRva = 0x4000;

  std::vector<uint8_t> code;           // at kTextRva, at most 0x200 bytes
  uint32_t entryOffset = 0;            // into code
  std::vector<uint64_t> data;          // qwords at kDataRva, at most 64
  std::vector<uint32_t> pointerSlots;  // indices into data holding link-time addresses to rebase
  uint32_t textCharacteristics = 0x60000020;  // code, execute, read

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> file(0xA00, 0);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    auto put64 = [&](size_t at, uint64_t v) { std::memcpy(&file[at], &v, 8); };
    file[0] = 'M';
    file[1] = 'Z';
    put32(0x3C, 0x40);
    put32(0x40, 0x00004550);
    put16(0x44, 0x8664);
    put16(0x46, 3);
    put16(0x54, 240);
    put16(0x56, 0x22);
    const size_t opt = 0x58;
    put16(opt, 0x20B);
    put32(opt + 16, kTextRva + entryOffset);
    put64(opt + 24, kImageBase);
    put32(opt + 32, 0x1000);
    put32(opt + 36, 0x200);
    put32(opt + 56, 0x5000);
    put32(opt + 60, 0x400);
    put16(opt + 68, 11);
    put32(opt + 108, 16);
    std::vector<uint16_t> entries;
    for (uint32_t slot : pointerSlots) entries.push_back(static_cast<uint16_t>((10u << 12) | (slot * 8)));
    if (entries.size() % 2 != 0) entries.push_back(0);  // padding to a 4-byte block
    uint32_t relocSize = 8 + static_cast<uint32_t>(entries.size()) * 2;
    put32(opt + 112 + 5 * 8, kRelocRva);
    put32(opt + 112 + 5 * 8 + 4, relocSize);
    struct Section {
      const char *name;
      uint32_t virtualSize, rva, rawSize, rawOffset, characteristics;
    } sections[3] = {{".text", 0x200, kTextRva, 0x200, 0x400, textCharacteristics},
                     {".data", kDataVirtualSize, kDataRva, 0x200, 0x600, 0xC0000040},
                     {".reloc", relocSize, kRelocRva, 0x200, 0x800, 0x42000040}};
    for (int i = 0; i < 3; i++) {
      size_t header = opt + 240 + i * 40;
      std::memcpy(&file[header], sections[i].name, std::strlen(sections[i].name));
      put32(header + 8, sections[i].virtualSize);
      put32(header + 12, sections[i].rva);
      put32(header + 16, sections[i].rawSize);
      put32(header + 20, sections[i].rawOffset);
      put32(header + 36, sections[i].characteristics);
    }
    std::memcpy(&file[0x400], code.data(), code.size());
    for (size_t i = 0; i < data.size(); i++) put64(0x600 + i * 8, data[i]);
    put32(0x800, kDataRva);
    put32(0x804, relocSize);
    for (size_t i = 0; i < entries.size(); i++) put16(0x808 + i * 2, entries[i]);
    return file;
  }
};

// Writes bytes to a new file in the temporary directory; removed when destroyed.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::vector<uint8_t> &bytes) {
    const char *dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/sbtest-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    path_ = name.data();
    if (fd >= 0) {
      size_t written = 0;
      while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
      }
      close(fd);
    }
  }
  ~TemporaryFile() { unlink(path_.c_str()); }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace sbtest
