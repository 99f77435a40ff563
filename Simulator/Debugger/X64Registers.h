// The x86-64 register set as the debugger sees it: the target description gdb
// reads (the core and SSE registers, in gdb's numbering), and each register's
// value read from and written to the emulated processor, little-endian.
#pragma once
#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sbsim {

// The target description document, "target.xml".
const std::string &X64TargetDescription();

// Registers in the description's order.
size_t X64RegisterCount();
// The register's bytes, as many as its size; empty when number is out of range.
std::vector<uint8_t> ReadX64Register(uc_engine *uc, size_t number);
// False when number is out of range or the bytes are not the register's size.
// The x87 registers read as at reset and ignore writes.
bool WriteX64Register(uc_engine *uc, size_t number, const std::vector<uint8_t> &bytes);

// Register numbers in the description.
constexpr size_t kX64Rbp = 6, kX64Rsp = 7, kX64Rip = 16;

}  // namespace sbsim
