// The built images: the firmware image is a PE32+ boot-service driver with no
// imports; the host image depends on nothing but the CPU primitives.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T At(const std::vector<uint8_t> &bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) {
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
  }
  return value;
}

TEST(FirmwareImage, IsAPe32PlusBootServiceDriverWithNoImportsAndWithRelocations) {
#if !defined(SB_HAVE_FIRMWARE_IMAGE)
  GTEST_SKIP() << "this build makes no firmware image";
#endif
  std::vector<uint8_t> file = ReadFile(std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.efi");
  ASSERT_GT(file.size(), 0x200u) << "firmware image not built";
  ASSERT_EQ('M', file[0]);
  ASSERT_EQ('Z', file[1]);
  size_t pe = At<uint32_t>(file, 0x3C);
  ASSERT_EQ(0x00004550u, At<uint32_t>(file, pe));  // "PE\0\0"
  EXPECT_EQ(0x8664, At<uint16_t>(file, pe + 4));    // x86-64
  size_t optional = pe + 24;
  EXPECT_EQ(0x20B, At<uint16_t>(file, optional));   // PE32+
  EXPECT_NE(0u, At<uint32_t>(file, optional + 16));  // AddressOfEntryPoint
  EXPECT_EQ(11, At<uint16_t>(file, optional + 68));  // EFI boot-service driver
  uint32_t directories = At<uint32_t>(file, optional + 108);
  ASSERT_GE(directories, 6u);
  size_t directory = optional + 112;
  EXPECT_EQ(0u, At<uint32_t>(file, directory + 1 * 8 + 4)) << "import directory not empty";
  // The image holds absolute pointers (the protocol records with their function
  // pointers), so it must carry base relocations to load anywhere.
  EXPECT_GT(At<uint32_t>(file, directory + 5 * 8 + 4), 0u) << "no base relocations";
}

// The dynamic symbols of an ELF shared object: (name, defined) pairs.
struct DynamicSymbols {
  std::set<std::string> undefined;
  std::set<std::string> defined;
  bool hasNeeded = false;
  bool hasInitArray = false;
};

DynamicSymbols ReadDynamic(const std::vector<uint8_t> &file) {
  DynamicSymbols result;
  auto header = At<Elf64_Ehdr>(file, 0);
  for (int index = 0; index < header.e_shnum; index++) {
    auto section = At<Elf64_Shdr>(file, header.e_shoff + index * sizeof(Elf64_Shdr));
    if (section.sh_type == SHT_INIT_ARRAY && section.sh_size > 0) {
      result.hasInitArray = true;
    }
    if (section.sh_type == SHT_DYNAMIC) {
      for (size_t offset = 0; offset < section.sh_size; offset += sizeof(Elf64_Dyn)) {
        result.hasNeeded |= At<Elf64_Dyn>(file, section.sh_offset + offset).d_tag == DT_NEEDED;
      }
    }
    if (section.sh_type != SHT_DYNSYM) {
      continue;
    }
    auto strings = At<Elf64_Shdr>(file, header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
    for (size_t offset = sizeof(Elf64_Sym); offset < section.sh_size; offset += sizeof(Elf64_Sym)) {
      auto symbol = At<Elf64_Sym>(file, section.sh_offset + offset);
      std::string name(reinterpret_cast<const char *>(file.data() + strings.sh_offset + symbol.st_name));
      (symbol.st_shndx == SHN_UNDEF ? result.undefined : result.defined).insert(name);
    }
  }
  return result;
}

TEST(HostImage, ImportsOnlyTheCpuPrimitivesAndExportsOnlyItsEntryPoint) {
  std::vector<uint8_t> file = ReadFile(std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.so");
  ASSERT_GT(file.size(), sizeof(Elf64_Ehdr));
  DynamicSymbols symbols = ReadDynamic(file);
  const std::set<std::string> primitives = {
      "IoRead8",   "CpuIoRead16",       "CpuIoRead32",       "IoWrite8",         "CpuIoWrite16",
      "CpuIoWrite32", "MmioRead8",         "MmioWrite8",        "AsmCpuid",         "GetInterruptState",
      "DisableInterrupts", "EnableInterrupts", "CpuBreakpoint", "CpuPause",
      "CpuSpinWhileZero"};
  for (const std::string &name : symbols.undefined) {
#if defined(SB_SANITIZED)
    // A sanitized image also calls into the sanitizer runtime of the program that loads it.
    if (name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 || name.rfind("__sanitizer", 0) == 0) {
      continue;
    }
#endif
    EXPECT_TRUE(primitives.count(name)) << "host image imports " << name;
  }
  EXPECT_EQ(std::set<std::string>{"_ModuleEntryPoint"}, symbols.defined);
  EXPECT_FALSE(symbols.hasNeeded) << "host image depends on a shared library";
#if !defined(SB_SANITIZED)  // the sanitizers register the image in a constructor of their own
  EXPECT_FALSE(symbols.hasInitArray) << "host image has global constructors";
#endif
}

}  // namespace
