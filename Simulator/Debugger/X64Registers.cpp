// The x86-64 registers gdb sees: the target description and their values in the engine.
#include "Debugger/X64Registers.h"

#include <cstring>
#include <iterator>

namespace sbsim {
namespace {

// Keeps one table of registers that serves both the XML description and the access to values, so a
// register's number is its row's index. Describe turns the rows into XML once, while
// ReadX64Register and WriteX64Register take a row's size and engine register from the same place.
// Rows with id -1 never reach the engine. Inserting or moving a row renumbers those after it, so
// kFirstSse, kFctrl and the kX64 constants of the header must follow.
struct Register {
  const char *name;
  unsigned bits;
  const char *type;
  int id;  // the engine's register; -1: an x87 register shown as at reset
};

constexpr Register kRegisters[] = {
    {"rax", 64, "int64", UC_X86_REG_RAX},   {"rbx", 64, "int64", UC_X86_REG_RBX},
    {"rcx", 64, "int64", UC_X86_REG_RCX},   {"rdx", 64, "int64", UC_X86_REG_RDX},
    {"rsi", 64, "int64", UC_X86_REG_RSI},   {"rdi", 64, "int64", UC_X86_REG_RDI},
    {"rbp", 64, "data_ptr", UC_X86_REG_RBP}, {"rsp", 64, "data_ptr", UC_X86_REG_RSP},
    {"r8", 64, "int64", UC_X86_REG_R8},     {"r9", 64, "int64", UC_X86_REG_R9},
    {"r10", 64, "int64", UC_X86_REG_R10},   {"r11", 64, "int64", UC_X86_REG_R11},
    {"r12", 64, "int64", UC_X86_REG_R12},   {"r13", 64, "int64", UC_X86_REG_R13},
    {"r14", 64, "int64", UC_X86_REG_R14},   {"r15", 64, "int64", UC_X86_REG_R15},
    {"rip", 64, "code_ptr", UC_X86_REG_RIP}, {"eflags", 32, "int32", UC_X86_REG_EFLAGS},
    {"cs", 32, "int32", UC_X86_REG_CS},     {"ss", 32, "int32", UC_X86_REG_SS},
    {"ds", 32, "int32", UC_X86_REG_DS},     {"es", 32, "int32", UC_X86_REG_ES},
    {"fs", 32, "int32", UC_X86_REG_FS},     {"gs", 32, "int32", UC_X86_REG_GS},
    {"st0", 80, "i387_ext", -1},            {"st1", 80, "i387_ext", -1},
    {"st2", 80, "i387_ext", -1},            {"st3", 80, "i387_ext", -1},
    {"st4", 80, "i387_ext", -1},            {"st5", 80, "i387_ext", -1},
    {"st6", 80, "i387_ext", -1},            {"st7", 80, "i387_ext", -1},
    {"fctrl", 32, "int", -1},               {"fstat", 32, "int", -1},
    {"ftag", 32, "int", -1},                {"fiseg", 32, "int", -1},
    {"fioff", 32, "int", -1},               {"foseg", 32, "int", -1},
    {"fooff", 32, "int", -1},               {"fop", 32, "int", -1},
    {"xmm0", 128, "uint128", UC_X86_REG_XMM0},   {"xmm1", 128, "uint128", UC_X86_REG_XMM1},
    {"xmm2", 128, "uint128", UC_X86_REG_XMM2},   {"xmm3", 128, "uint128", UC_X86_REG_XMM3},
    {"xmm4", 128, "uint128", UC_X86_REG_XMM4},   {"xmm5", 128, "uint128", UC_X86_REG_XMM5},
    {"xmm6", 128, "uint128", UC_X86_REG_XMM6},   {"xmm7", 128, "uint128", UC_X86_REG_XMM7},
    {"xmm8", 128, "uint128", UC_X86_REG_XMM8},   {"xmm9", 128, "uint128", UC_X86_REG_XMM9},
    {"xmm10", 128, "uint128", UC_X86_REG_XMM10}, {"xmm11", 128, "uint128", UC_X86_REG_XMM11},
    {"xmm12", 128, "uint128", UC_X86_REG_XMM12}, {"xmm13", 128, "uint128", UC_X86_REG_XMM13},
    {"xmm14", 128, "uint128", UC_X86_REG_XMM14}, {"xmm15", 128, "uint128", UC_X86_REG_XMM15},
    {"mxcsr", 32, "int", UC_X86_REG_MXCSR},
};
constexpr size_t kCount = std::size(kRegisters);
// Rows 0 to 23 run from rax to gs, 24 to 31 are st0 to st7 and 32 to 39 are fctrl to fop, which
// puts xmm0 at 40.
constexpr size_t kFirstSse = 40;  // xmm0
constexpr size_t kFctrl = 32;

std::string Describe() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>i386:x86-64</architecture>\n<feature name=\"org.gnu.gdb.i386.core\">\n";
  for (size_t i = 0; i < kCount; i++) {
    // Closes the core feature and opens the SSE one, so all core rows must stand before xmm0 in
    // the table.
    if (i == kFirstSse) {
      xml += "</feature>\n<feature name=\"org.gnu.gdb.i386.sse\">\n";
    }
    xml += std::string("<reg name=\"") + kRegisters[i].name + "\" bitsize=\"" + std::to_string(kRegisters[i].bits) +
           "\" type=\"" + kRegisters[i].type + "\" regnum=\"" + std::to_string(i) + "\"" +
           (i >= kFirstSse ? " group=\"vector\"" : "") + "/>\n";
  }
  return xml + "</feature>\n</target>\n";
}

}  // namespace

const std::string &X64TargetDescription() {
  // Built on the first call and kept, so the returned reference stays valid for later calls.
  static const std::string xml = Describe();
  return xml;
}

size_t X64RegisterCount() { return kCount; }

std::vector<uint8_t> ReadX64Register(uc_engine *uc, size_t number) {
  if (number >= kCount) {
    return {};
  }
  const Register &reg = kRegisters[number];
  // The bytes start as zero: st0, with 80 bits, gives ten zero bytes, and of the x87 rows only
  // fctrl is filled in below.
  std::vector<uint8_t> bytes(reg.bits / 8);
  if (reg.id < 0) {
    if (number == kFctrl) {
      bytes[0] = 0x7F;  // the control word at reset: 0x037F
      bytes[1] = 0x03;
    }
    return bytes;
  }
  // Sized for the widest row, an xmm register. It is zeroed because the engine may store fewer
  // bytes than the row lists: a selector such as cs has 16 bits there and 32 in the table.
  uint8_t value[16] = {};
  uc_reg_read(uc, reg.id, value);
  std::memcpy(bytes.data(), value, bytes.size());
  return bytes;
}

bool WriteX64Register(uc_engine *uc, size_t number, const std::vector<uint8_t> &bytes) {
  // The size must match exactly, for instance 8 bytes for rax, 4 for eflags and 16 for xmm0, so
  // the copy below cannot overrun value.
  if (number >= kCount || bytes.size() != kRegisters[number].bits / 8) {
    return false;
  }
  // Reports success though nothing is stored, so writing back a full register set does not fail at
  // st0.
  if (kRegisters[number].id < 0) {
    return true;
  }
  uint8_t value[16] = {};
  std::memcpy(value, bytes.data(), bytes.size());
  uc_reg_write(uc, kRegisters[number].id, value);
  return true;
}

}  // namespace sbsim
