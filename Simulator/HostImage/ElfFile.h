// What sbsim reads of a host image's ELF file itself, before and after the
// dynamic loader has it: whether the file is whole enough to be mapped, and the
// name of the function that holds an address.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sbsim {

// Why the dynamic loader must not be given this file, or nothing: a 64-bit
// x86-64 shared object passes when its program headers and its loaded and
// dynamic segments lie inside the file (the loader would map a file cut short
// and fault reading it).
std::optional<std::string> ElfLoadProblem(std::string_view file);

// "Name+0x1C" for the function of the file's symbol table that holds the
// address (an offset from the image's load address), or nothing.
std::optional<std::string> ElfFunctionAt(std::string_view file, uint64_t address);

}  // namespace sbsim
