// Names of the image's code addresses: function+offset and file:line from the
// image's debug information (the host image's own DWARF; beside a firmware
// image X.efi, the DWARF of X.debug.efi), read through llvm-symbolizer. Where
// the tool or the information is missing an address has no name and the
// report shows it as image+0x....
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Command/Run.h"
#include "Report/ReportFormat.h"

namespace sbsim {

struct CodeName {
  std::string function;
  uint64_t offset = 0;  // from the function's first instruction
  uint64_t start = 0;   // the function's first instruction in the debug file, 0 when unknown
  std::string file;     // empty when no line is known
  uint32_t line = 0;
};

// What the addresses are: a return address is named by the call before it.
enum class CodeKind { Instruction, ReturnAddress };

// The names of addresses in the run's image, looked up at once.
std::map<uint64_t, CodeName> NameCode(Run &run, const std::vector<uint64_t> &addresses, CodeKind kind);

// "Function+0x1C (File.cpp:NN)", the file without its directories.
std::string CodeNameText(const CodeName &name);

// A code address in the JSON: {"address": "image+0x…"} and, where it is named,
// its function, offset, file and line.
void CodeNameJson(JsonWriter &json, const std::string &address, const CodeName *name);

}  // namespace sbsim
