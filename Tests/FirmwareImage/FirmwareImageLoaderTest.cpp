// The firmware-image loader: what it refuses to load and why, and how it lays
// out what it accepts (sections, zero fill, relocations, page protections).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "FirmwareImage/PeImage.h"
#include "Support/BootedBoard.h"
#include "Support/SyntheticPe.h"
#include <Protocol/LoadedImage.h>

namespace {

using sbtest::SyntheticPe;
using sbtest::TemporaryFile;

std::vector<uint8_t> RealImage() {
  std::ifstream in(sbtest::ImagePath("SbServiceProtocolDxe.efi"), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T Get(const std::vector<uint8_t> &file, size_t at) {
  T value{};
  (void)file.at(at + sizeof(T) - 1);
  std::memcpy(&value, file.data() + at, sizeof(T));
  return value;
}

template <typename T>
void Put(std::vector<uint8_t> &file, size_t at, T value) {
  (void)file.at(at + sizeof(T) - 1);
  std::memcpy(file.data() + at, &value, sizeof(T));
}

// Where the fields a mutation changes sit in the real image.
struct Offsets {
  explicit Offsets(const std::vector<uint8_t> &file) {
    pe = Get<uint32_t>(file, 0x3C);
    optional = pe + 24;
    sections = optional + Get<uint16_t>(file, pe + 20);
    uint32_t relocRva = Get<uint32_t>(file, optional + 112 + 5 * 8);
    for (uint16_t i = 0; i < Get<uint16_t>(file, pe + 6); i++) {
      size_t header = sections + i * 40;
      uint32_t rva = Get<uint32_t>(file, header + 12);
      if (relocRva >= rva && relocRva < rva + Get<uint32_t>(file, header + 8)) {
        relocBlock = Get<uint32_t>(file, header + 20) + (relocRva - rva);
      }
    }
  }
  size_t Section(int index) const { return sections + index * 40; }
  size_t pe = 0, optional = 0, sections = 0, relocBlock = 0;
};

std::optional<EFI_STATUS> BootBytes(sbsim::SimulatedBoard &board, const std::vector<uint8_t> &bytes) {
  TemporaryFile file(bytes);
  return board.Boot(file.Path());
}

struct Rejection {
  const char *name;
  std::function<void(std::vector<uint8_t> &, const Offsets &)> mutate;
  const char *error;
};

TEST(FirmwareImageLoader, RejectsABadImageWithAClearErrorAndRunsNothing) {
  const std::vector<uint8_t> real = RealImage();
  ASSERT_GT(real.size(), 0x400u) << "firmware image not built";
  const Rejection cases[] = {
      {"truncated to a DOS header", [](auto &f, auto &) { f.resize(0x30); }, "truncated"},
      {"truncated inside the sections", [](auto &f, auto &) { f.resize(f.size() / 2); }, "past the end of the file"},
      {"no PE signature", [](auto &f, auto &o) { f[o.pe] = 'X'; }, "no PE signature"},
      {"wrong machine", [](auto &f, auto &o) { Put<uint16_t>(f, o.pe + 4, 0x014C); }, "wrong machine 0x14C"},
      {"PE32, not PE32+", [](auto &f, auto &o) { Put<uint16_t>(f, o.optional, 0x10B); }, "not PE32+"},
      {"an application", [](auto &f, auto &o) { Put<uint16_t>(f, o.optional + 68, 10); }, "wrong subsystem 10"},
      {"a runtime driver", [](auto &f, auto &o) { Put<uint16_t>(f, o.optional + 68, 12); }, "wrong subsystem 12"},
      {"relocation of another type",
       [](auto &f, auto &o) { Put<uint16_t>(f, o.relocBlock + 8, (3 << 12) | (Get<uint16_t>(f, o.relocBlock + 8) & 0xFFF)); },
       "type 3"},
      {"relocation past the image", [](auto &f, auto &o) { Put<uint32_t>(f, o.relocBlock, 0x7FFFF000); },
       "outside the image's sections"},
      {"relocation block of a bad size", [](auto &f, auto &o) { Put<uint32_t>(f, o.relocBlock + 4, 0x10001); },
       "bad size"},
      {"section data past the file",
       [](auto &f, auto &o) { Put<uint32_t>(f, o.Section(0) + 20, static_cast<uint32_t>(f.size())); },
       "past the end of the file"},
      {"overlapping sections",
       [](auto &f, auto &o) { Put<uint32_t>(f, o.Section(1) + 12, Get<uint32_t>(f, o.Section(0) + 12)); },
       "overlaps"},
      {"section past SizeOfImage", [](auto &f, auto &o) { Put<uint32_t>(f, o.optional + 56, 0x2000); },
       "past SizeOfImage"},
      {"oversized image", [](auto &f, auto &o) { Put<uint32_t>(f, o.optional + 56, 0x80000000); }, "larger than"},
      {"entry point in data",
       [](auto &f, auto &o) { Put<uint32_t>(f, o.optional + 16, Get<uint32_t>(f, o.Section(2) + 12)); },
       "not in an executable section"},
      {"imports", [](auto &f, auto &o) { Put<uint32_t>(f, o.optional + 112 + 8 + 4, 40); }, "imports"},
      {"no data directories", [](auto &f, auto &o) { Put<uint32_t>(f, o.optional + 108, 0); },
       "too few to hold the base relocations"},
      {"no room for the relocation directory", [](auto &f, auto &o) { Put<uint32_t>(f, o.optional + 108, 5); },
       "too few to hold the base relocations"},
      {"section table past the headers", [](auto &f, auto &o) { Put<uint16_t>(f, o.pe + 6, 90); },
       "section table"},
  };
  for (const Rejection &rejection : cases) {
    SCOPED_TRACE(rejection.name);
    std::vector<uint8_t> bytes = real;
    rejection.mutate(bytes, Offsets(real));
    sbsim::SimulatedBoard board(sbtest::MinimalBoard());
    EXPECT_EQ(std::nullopt, BootBytes(board, bytes));
    EXPECT_NE(std::string::npos, board.machine().loadError().find(rejection.error)) << board.machine().loadError();
    EXPECT_EQ(std::nullopt, board.machine().LoadedImageKind());
    EXPECT_EQ(nullptr, board.machine().imageHandle());
    EXPECT_EQ(nullptr, board.Service());
  }
}

// Every read of the file is bounded: each prefix of the real image is refused, none read past it.
TEST(FirmwareImageLoader, EveryTruncationOfTheRealImageIsRefused) {
  const std::vector<uint8_t> real = RealImage();
  ASSERT_GT(real.size(), 0x400u);
  ASSERT_TRUE(sbsim::ParsePeImage(real.data(), real.size()).layout) << sbsim::ParsePeImage(real.data(), real.size()).error;
  for (size_t length = 0; length < real.size(); length++) {
    std::vector<uint8_t> prefix(real.begin(), real.begin() + length);  // exactly sized, so ASan sees overreads
    sbsim::PeParseResult result = sbsim::ParsePeImage(prefix.data(), prefix.size());
    ASSERT_FALSE(result.layout) << "a prefix of " << length << " bytes was accepted";
    ASSERT_FALSE(result.error.empty());
  }
}

TEST(FirmwareImageLoader, TheFileMagicChoosesTheLoaderAndTheMachineSaysWhich) {
  struct Case {
    std::string image;
    sbsim::ImageKind kind;
  };
  for (const Case &c : {Case{"SbServiceProtocolDxe.so", sbsim::ImageKind::Host},
                        Case{"SbServiceProtocolDxe.efi", sbsim::ImageKind::Firmware}}) {
    sbsim::SimulatedBoard board(sbtest::MinimalBoard());
    EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.Boot(sbtest::ImagePath(c.image))) << c.image;
    EXPECT_EQ(std::optional<sbsim::ImageKind>(c.kind), board.machine().LoadedImageKind()) << c.image;
  }
  EXPECT_STREQ("host", sbsim::ImageKindName(sbsim::ImageKind::Host));
  EXPECT_STREQ("firmware", sbsim::ImageKindName(sbsim::ImageKind::Firmware));
  sbsim::SimulatedBoard board(sbtest::MinimalBoard());
  EXPECT_EQ(std::nullopt, BootBytes(board, std::vector<uint8_t>(64, 'x')));
  EXPECT_NE(std::string::npos, board.machine().loadError().find("neither an ELF shared object nor a PE32+ image"));
}

// The protection of each page of the mapping, from /proc/self/maps ("r-x", "rw-", "---").
std::string ProtectionAt(const void *address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  auto target = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::string permissions;
    fields >> std::hex >> begin >> dash >> end >> permissions;
    if (target >= begin && target < end) {
      return permissions.substr(0, 3);
    }
  }
  return "unmapped";
}

// A writable code section that rewrites itself: the entry calls a function that
// returns 0x12, patches its immediate to 0x22 and calls it again, and returns the
// first result. Each boot starts from the file's code, also in the translations
// the processor keeps from the last boot.
TEST(FirmwareImageLoader, EachBootRunsTheCodeTheFileHoldsAfterAnEarlierBootRewroteIt) {
  SyntheticPe pe;
  pe.textCharacteristics = 0xE0000020;  // code, execute, read, write
  pe.code = {0x48, 0x83, 0xEC, 0x28,              // sub rsp, 40
             0xE8, 0x37, 0, 0, 0,                 // call f
             0x89, 0x44, 0x24, 0x20,              // mov [rsp+32], eax
             0xC6, 0x05, 0x2D, 0, 0, 0, 0x22,     // mov byte [f + 1], 0x22
             0xE8, 0x1B, 0, 0, 0,                 // call f
             0x8B, 0x44, 0x24, 0x20,              // mov eax, [rsp+32]
             0x48, 0x83, 0xC4, 0x28, 0xC3};       // add rsp, 40; ret
  pe.code.resize(0x40, 0x90);
  pe.code.insert(pe.code.end(), {0xB8, 0x12, 0, 0, 0, 0xC3});  // f: mov eax, 0x12; ret
  std::vector<uint8_t> file = pe.Build();
  for (int boot = 1; boot <= 3; boot++) {
    sbsim::SimulatedBoard board(sbtest::MinimalBoard());
    EXPECT_EQ(std::optional<EFI_STATUS>(0x12), BootBytes(board, file)) << "boot " << boot;
  }
}

// A boot of a file an earlier boot loaded takes the copy kept of it only while
// the file is unchanged: rewritten in place (same path, inode and size), it is
// read again.
TEST(FirmwareImageLoader, AFileRewrittenSinceTheLastBootIsLoadedAgain) {
  auto returning = [](uint8_t value) {
    SyntheticPe pe;
    pe.code = {0xB8, value, 0, 0, 0, 0xC3};  // mov eax, value; ret
    return pe.Build();
  };
  TemporaryFile file(returning(1));
  {
    sbsim::SimulatedBoard board(sbtest::MinimalBoard());
    EXPECT_EQ(std::optional<EFI_STATUS>(1), board.Boot(file.Path()));
  }
  std::vector<uint8_t> second = returning(2);
  std::ofstream(file.Path(), std::ios::binary | std::ios::in).write(reinterpret_cast<const char *>(second.data()),
                                                                    static_cast<std::streamsize>(second.size()));
  // File times may be coarser than the two writes are apart: the rewrite is dated later.
  struct stat status {};
  ASSERT_EQ(0, stat(file.Path().c_str(), &status));
  const timespec times[2] = {status.st_atim, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, file.Path().c_str(), times, 0));
  sbsim::SimulatedBoard board(sbtest::MinimalBoard());
  EXPECT_EQ(std::optional<EFI_STATUS>(2), board.Boot(file.Path()));
}

// .text holds: mov rax, [rip + to data slot 0]; ret. Slot 0 is rebased, slot 1 is
// not, and the .data bytes past what the file holds read as zero.
TEST(FirmwareImageLoader, MapsRelocatesZeroFillsAndProtectsEachSection) {
  SyntheticPe pe;
  int32_t toSlot = static_cast<int32_t>(SyntheticPe::kDataRva - (SyntheticPe::kTextRva + 7));
  pe.code = {0x48, 0x8B, 0x05};
  for (int i = 0; i < 4; i++) pe.code.push_back(static_cast<uint8_t>(toSlot >> (8 * i)));
  pe.code.push_back(0xC3);
  pe.data = {SyntheticPe::kImageBase + SyntheticPe::kTextRva, 0x1122334455667788};
  pe.pointerSlots = {0};
  sbsim::SimulatedBoard board(sbtest::MinimalBoard());
  std::optional<EFI_STATUS> status = BootBytes(board, pe.Build());
  ASSERT_TRUE(status) << board.machine().loadError();
  void *interface = nullptr;
  EFI_GUID loadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  ASSERT_EQ(EFI_SUCCESS, board.machine().boot().HandleProtocol(board.machine().imageHandle(), &loadedImageGuid,
                                                               &interface));
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface);
  auto *base = static_cast<uint8_t *>(loaded->ImageBase);
  EXPECT_EQ(0x5000u, loaded->ImageSize);
  EXPECT_EQ(reinterpret_cast<uint64_t>(base + SyntheticPe::kTextRva), *status) << "the entry read its rebased pointer";
  const auto *data = reinterpret_cast<const uint64_t *>(base + SyntheticPe::kDataRva);
  EXPECT_EQ(0x1122334455667788u, data[1]);
  EXPECT_EQ(std::vector<uint8_t>(SyntheticPe::kDataVirtualSize - 0x200, 0),
            std::vector<uint8_t>(base + SyntheticPe::kDataRva + 0x200, base + SyntheticPe::kDataRva +
                                                                          SyntheticPe::kDataVirtualSize));
  EXPECT_EQ('M', base[0]);
  EXPECT_EQ("r--", ProtectionAt(base));
  EXPECT_EQ("r--", ProtectionAt(base + SyntheticPe::kTextRva)) << "the host calls its code through the gate";
  EXPECT_EQ("rw-", ProtectionAt(base + SyntheticPe::kDataRva + 0x1000));
  EXPECT_EQ("r--", ProtectionAt(base + SyntheticPe::kRelocRva));
}

}  // namespace
