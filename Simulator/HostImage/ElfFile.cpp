// Reading a host image's ELF file: the load checks and its symbol table.
#include "HostImage/ElfFile.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sbsim {
namespace {

// A T read from file at offset, or nothing when it does not lie inside.
template <typename T>
std::optional<T> ReadAt(std::string_view file, uint64_t offset) {
  // The size is subtracted only after the offset is known to be within the file, so the unsigned
  // difference cannot wrap; adding sizeof(T) to a huge offset could.
  if (offset > file.size() || file.size() - offset < sizeof(T)) {
    return std::nullopt;
  }
  T value;
  // Copied rather than cast in place, since an offset taken from the file need not be aligned for
  // T.
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

bool Inside(std::string_view file, uint64_t offset, uint64_t size) {
  return offset <= file.size() && size <= file.size() - offset;
}

}  // namespace

std::optional<std::string> ElfLoadProblem(std::string_view file) {
  auto header = ReadAt<Elf64_Ehdr>(file, 0);
  if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
      header->e_ident[EI_DATA] != ELFDATA2LSB) {
    return "not a 64-bit little-endian ELF file";
  }
  if (header->e_type != ET_DYN || header->e_machine != EM_X86_64) {
    return "not an x86-64 shared object";
  }
  // The loop below steps by sizeof(Elf64_Phdr) and dereferences each read unchecked, which holds
  // only because this test requires that entry size and the whole table inside the file.
  if (header->e_phentsize != sizeof(Elf64_Phdr) ||
      !Inside(file, header->e_phoff, uint64_t{header->e_phnum} * sizeof(Elf64_Phdr))) {
    return "its program headers lie outside the file (truncated?)";
  }
  for (unsigned i = 0; i < header->e_phnum; ++i) {
    Elf64_Phdr segment = *ReadAt<Elf64_Phdr>(file, header->e_phoff + i * sizeof(Elf64_Phdr));
    // A segment may be larger in memory than in the file, the rest being zero-filled, but not
    // smaller.
    if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) &&
        (!Inside(file, segment.p_offset, segment.p_filesz) || segment.p_filesz > segment.p_memsz)) {
      return "segment " + std::to_string(i) + " lies outside the file (truncated?)";
    }
  }
  return std::nullopt;
}

std::optional<std::string> ElfFunctionAt(std::string_view file, uint64_t address) {
  auto header = ReadAt<Elf64_Ehdr>(file, 0);
  if (!header || header->e_shentsize != sizeof(Elf64_Shdr)) {
    return std::nullopt;
  }
  // The full symbol table when the file keeps one, else the dynamic one.
  for (uint32_t wanted : {uint32_t{SHT_SYMTAB}, uint32_t{SHT_DYNSYM}}) {
    for (unsigned i = 0; i < header->e_shnum; ++i) {
      auto table = ReadAt<Elf64_Shdr>(file, header->e_shoff + i * sizeof(Elf64_Shdr));
      if (!table || table->sh_type != wanted || table->sh_entsize != sizeof(Elf64_Sym)) {
        continue;
      }
      // For a symbol table, sh_link is the index of the section holding its names.
      auto names = ReadAt<Elf64_Shdr>(file, header->e_shoff + uint64_t{table->sh_link} * sizeof(Elf64_Shdr));
      if (!names || !Inside(file, table->sh_offset, table->sh_size) ||
          !Inside(file, names->sh_offset, names->sh_size)) {
        continue;
      }
      // A partial entry at the end is ignored: with 24-byte symbols and a size of 50, entries at 0
      // and 24 are read and the last 2 bytes are not.
      for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table->sh_size; at += sizeof(Elf64_Sym)) {
        Elf64_Sym symbol = *ReadAt<Elf64_Sym>(file, table->sh_offset + at);
        // The range is half-open, so a symbol of size 0 never matches. For a function at 0x1200 of
        // size 0x40, address 0x121C matches and gives "+0x1C"; 0x1240 does not.
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || address < symbol.st_value ||
            address - symbol.st_value >= symbol.st_size || symbol.st_name >= names->sh_size) {
          continue;
        }
        // The view stops at the end of the name section, so a name lacking its terminator is cut
        // there.
        std::string_view rest = file.substr(names->sh_offset + symbol.st_name, names->sh_size - symbol.st_name);
        std::string name(rest.substr(0, rest.find('\0')));
        int status = 0;
        // Demangling returns null for a name that is not a mangled C++ one, and the raw name is
        // kept; otherwise the buffer is malloc'ed and must be freed here.
        if (char *readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status); readable != nullptr) {
          name = readable;
          std::free(readable);
        }
        // The longest text is 3 characters, 16 hex digits and the terminator: 20 bytes.
        char offset[24];
        std::snprintf(offset, sizeof offset, "+0x%llX", static_cast<unsigned long long>(address - symbol.st_value));
        return name + offset;
      }
    }
  }
  return std::nullopt;
}

}  // namespace sbsim
