// Naming code addresses of the image through llvm-symbolizer and its debug information.
#include "Report/CodeNames.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "Core/HexText.h"
#include "FirmwareImage/PeImage.h"

namespace sbsim {
namespace {

namespace fs = std::filesystem;

// The file holding the image's DWARF, and the address the file gives the
// image's first byte.
struct DebugFile {
  std::string path;
  uint64_t base = 0;
};

std::optional<DebugFile> DebugFileOf(Run &run) {
  const LoadedImage *image = run.machine().image();
  if (image == nullptr) return std::nullopt;
  const std::string &path = run.options().imagePath;
  if (image->Kind() == ImageKind::Host) return DebugFile{path, 0};  // a shared object is linked at 0
  fs::path efi(path);
  fs::path debug = efi.parent_path() / (efi.stem().string() + ".debug" + efi.extension().string());
  std::ifstream in(debug, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PeParseResult parsed = ParsePeImage(bytes.data(), bytes.size());
  if (!parsed.layout) return std::nullopt;
  return DebugFile{debug.string(), parsed.layout->imageBase};
}

// Runs llvm-symbolizer on the file with the addresses as arguments (no shell:
// the path is passed as it is); its output, or empty.
std::string Symbolize(const std::string &file, const std::vector<std::string> &addresses) {
  // Everything the child needs is made before the fork: a child of a process
  // with threads may not allocate.
  std::string object = "--obj=" + file;
  std::vector<const char *> argv{"llvm-symbolizer", "--output-style=JSON", "--no-inlines", object.c_str()};
  for (const std::string &address : addresses) argv.push_back(address.c_str());
  argv.push_back(nullptr);
  int output[2];
  if (pipe(output) != 0) return "";
  pid_t child = fork();
  if (child < 0) {
    close(output[0]);
    close(output[1]);
    return "";
  }
  if (child == 0) {
    dup2(output[1], 1);
    close(output[0]);
    close(output[1]);
    execvp(argv[0], const_cast<char *const *>(argv.data()));
    _exit(127);
  }
  close(output[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

uint64_t HexValue(const nlohmann::json &value) {
  return value.is_string() ? std::stoull(value.get<std::string>(), nullptr, 16) : 0;
}

}  // namespace

std::map<uint64_t, CodeName> NameCode(Run &run, const std::vector<uint64_t> &addresses, CodeKind kind) {
  std::map<uint64_t, CodeName> names;
  std::optional<DebugFile> debug = DebugFileOf(run);
  if (!debug || addresses.empty()) return names;
  auto base = reinterpret_cast<uint64_t>(run.machine().image()->Base());
  std::vector<std::string> arguments;
  std::vector<uint64_t> asked;
  for (uint64_t address : addresses) {
    if (address <= base || address >= base + run.machine().image()->Size() ||
        std::find(asked.begin(), asked.end(), address) != asked.end()) {
      continue;
    }
    uint64_t lookup = kind == CodeKind::ReturnAddress ? address - 1 : address;  // the call, not what follows it
    arguments.push_back(Hex(lookup - base + debug->base));
    asked.push_back(address);
  }
  // One object for one address, an array of them for several.
  nlohmann::json found = nlohmann::json::parse(Symbolize(debug->path, arguments), nullptr, false);
  if (found.is_object()) found = nlohmann::json::array({found});
  if (!found.is_array()) return names;
  for (size_t i = 0; i < asked.size() && i < found.size(); i++) {
    const nlohmann::json &entry = found[i];
    if (!entry.is_object() || !entry.contains("Symbol") || !entry["Symbol"].is_array() || entry["Symbol"].empty()) {
      continue;
    }
    const nlohmann::json &symbol = entry["Symbol"].back();
    std::string function = symbol.value("FunctionName", "");
    if (function.empty() || function == "??") continue;
    CodeName name;
    name.function = function.substr(0, function.find('('));  // the name without its parameter list
    uint64_t start = HexValue(symbol.value("StartAddress", nlohmann::json()));
    uint64_t at = asked[i] - base + debug->base;
    name.offset = start != 0 && start <= at ? at - start : 0;
    name.file = symbol.value("FileName", "");
    name.line = symbol.value("Line", 0u);
    names[asked[i]] = std::move(name);
  }
  return names;
}

std::string CodeNameText(const CodeName &name) {
  std::string text = name.function + "+" + Hex(name.offset);
  if (!name.file.empty() && name.line != 0) {
    text += " (" + fs::path(name.file).filename().string() + ":" + std::to_string(name.line) + ")";
  }
  return text;
}

}  // namespace sbsim
