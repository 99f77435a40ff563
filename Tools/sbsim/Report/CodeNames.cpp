// Naming code addresses of the image through llvm-symbolizer and its debug information.
#include "Report/CodeNames.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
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

// The debug image's base, read once per file: a sweep boots the same image
// again and again.
std::optional<uint64_t> DebugImageBase(const fs::path &debug) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<uint64_t>> bases;
  std::lock_guard<std::mutex> lock(mutex);
  auto [at, added] = bases.try_emplace(debug.string());
  if (added) {
    std::ifstream in(debug, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PeParseResult parsed = ParsePeImage(bytes.data(), bytes.size());
    if (parsed.layout) at->second = parsed.layout->imageBase;
  }
  return at->second;
}

std::optional<DebugFile> DebugFileOf(Run &run) {
  const LoadedImage *image = run.machine().image();
  if (image == nullptr) return std::nullopt;
  const std::string &path = run.options().imagePath;
  if (image->Kind() == ImageKind::Host) return DebugFile{path, 0};  // a shared object is linked at 0
  fs::path efi(path);
  fs::path debug = efi.parent_path() / (efi.stem().string() + ".debug" + efi.extension().string());
  std::optional<uint64_t> base = DebugImageBase(debug);
  if (!base) return std::nullopt;
  return DebugFile{debug.string(), *base};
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

// A demangled name without its parameter list: "(anonymous namespace)::F(int)"
// is "(anonymous namespace)::F".
std::string WithoutParameters(const std::string &name) {
  if (name.empty() || name.back() != ')') return name;
  int depth = 0;
  for (size_t i = name.size(); i-- > 0;) {
    depth += name[i] == ')' ? 1 : name[i] == '(' ? -1 : 0;
    if (depth == 0) return name.substr(0, i);
  }
  return name;
}

uint64_t HexValue(const nlohmann::json &value) {
  return value.is_string() ? std::stoull(value.get<std::string>(), nullptr, 16) : 0;
}


// The names llvm-symbolizer gave, per debug file and address in that file (none
// where it had no name), kept for the process: the boards of a sweep share
// their call sites, so the tool runs once for each new address, not per report.
// Each thread keeps a copy of the names it has asked for, so that the workers
// of a sweep take the lock only for addresses new to them.
class NameCache {
 public:
  using Known = std::map<uint64_t, std::optional<CodeName>>;

  // The names this thread knows of the file's addresses, those of lookups
  // among them, running the tool for those not yet known. The names stay for
  // the thread's life.
  const Known &Names(const std::string &file, const std::vector<uint64_t> &lookups) {
    thread_local std::map<std::string, Known> copies;
    Known &mine = copies[file];
    if (std::vector<uint64_t> unknown = Missing(mine, lookups); !unknown.empty()) {
      Known shared = Shared(file, unknown);
      mine.insert(shared.begin(), shared.end());
    }
    return mine;
  }

 private:
  Known Shared(const std::string &file, const std::vector<uint64_t> &lookups) {
    std::lock_guard<std::mutex> lock(mutex_);
    Known &known = files_[file];
    if (std::vector<uint64_t> unknown = Missing(known, lookups); !unknown.empty()) Learn(file, unknown, known);
    return Of(known, lookups);
  }
  static std::vector<uint64_t> Missing(const Known &known, const std::vector<uint64_t> &lookups) {
    std::vector<uint64_t> missing;
    std::copy_if(lookups.begin(), lookups.end(), std::back_inserter(missing),
                 [&](uint64_t lookup) { return !known.contains(lookup); });
    return missing;
  }
  static Known Of(Known &known, const std::vector<uint64_t> &lookups) {
    Known names;
    for (uint64_t lookup : lookups) names[lookup] = known[lookup];
    return names;
  }

  static void Learn(const std::string &file, const std::vector<uint64_t> &lookups,
                    std::map<uint64_t, std::optional<CodeName>> &known) {
    std::vector<std::string> arguments;
    for (uint64_t lookup : lookups) arguments.push_back(Hex(lookup));
    // One object for one address, an array of them for several.
    nlohmann::json found = nlohmann::json::parse(Symbolize(file, arguments), nullptr, false);
    if (found.is_object()) found = nlohmann::json::array({found});
    for (size_t i = 0; i < lookups.size(); i++) {
      known[lookups[i]] = found.is_array() && i < found.size() ? NameOf(found[i]) : std::nullopt;
    }
  }

  // The innermost function of one of the tool's entries, its offset counted
  // from the function's start to the address asked for.
  static std::optional<CodeName> NameOf(const nlohmann::json &entry) {
    if (!entry.is_object() || !entry.contains("Symbol") || !entry["Symbol"].is_array() || entry["Symbol"].empty()) {
      return std::nullopt;
    }
    const nlohmann::json &symbol = entry["Symbol"].back();
    std::string function = symbol.value("FunctionName", "");
    if (function.empty() || function == "??") return std::nullopt;
    CodeName name;
    name.function = WithoutParameters(function);
    name.start = HexValue(symbol.value("StartAddress", nlohmann::json()));
    name.file = symbol.value("FileName", "");
    name.line = symbol.value("Line", 0u);
    return name;
  }

  std::mutex mutex_;
  std::map<std::string, std::map<uint64_t, std::optional<CodeName>>> files_;
};

}  // namespace

std::map<uint64_t, CodeName> NameCode(Run &run, const std::vector<uint64_t> &addresses, CodeKind kind) {
  static NameCache cache;
  std::map<uint64_t, CodeName> names;
  std::optional<DebugFile> debug = DebugFileOf(run);
  if (!debug || addresses.empty()) return names;
  auto base = reinterpret_cast<uint64_t>(run.machine().image()->Base());
  uint64_t end = base + run.machine().image()->Size();
  // The image's addresses, each once, in order, with the file address named for each.
  std::vector<uint64_t> inImage;
  std::copy_if(addresses.begin(), addresses.end(), std::back_inserter(inImage),
               [&](uint64_t address) { return address > base && address < end; });
  std::sort(inImage.begin(), inImage.end());
  inImage.erase(std::unique(inImage.begin(), inImage.end()), inImage.end());
  std::vector<std::pair<uint64_t, uint64_t>> lookupOf;
  std::vector<uint64_t> lookups;
  lookupOf.reserve(inImage.size());
  lookups.reserve(inImage.size());
  for (uint64_t address : inImage) {
    uint64_t lookup = (kind == CodeKind::ReturnAddress ? address - 1 : address) - base + debug->base;  // the call, not what follows it
    lookupOf.emplace_back(address, lookup);
    lookups.push_back(lookup);
  }
  const std::map<uint64_t, std::optional<CodeName>> &found = cache.Names(debug->path, lookups);
  for (auto [address, lookup] : lookupOf) {
    auto known = found.find(lookup);
    if (known == found.end() || !known->second) continue;
    const std::optional<CodeName> &name = known->second;
    CodeName named = *name;
    uint64_t at = address - base + debug->base;
    named.offset = named.start != 0 && named.start <= at ? at - named.start : 0;
    names.emplace_hint(names.end(), address, std::move(named));  // the addresses come in order
  }
  return names;
}

void CodeNameJson(JsonWriter &json, const std::string &address, const CodeName *name) {
  json.BeginObject();
  json.Member("address", address);
  if (name != nullptr) {
    json.Member("function", name->function);
    json.Member("offset", name->offset);
    json.Key("file");
    name->file.empty() ? json.Null() : json.String(name->file);
    json.Key("line");
    name->line == 0 ? json.Null() : json.Number(name->line);
  }
  json.EndObject();
}

std::string CodeNameText(const CodeName &name) {
  std::string text = name.function;
  text += '+';
  text += Hex(name.offset);
  if (!name.file.empty() && name.line != 0) {
    text += " (";
    text += std::string_view(name.file).substr(name.file.rfind('/') + 1);  // the file without its directories
    text += ':';
    text += std::to_string(name.line);
    text += ')';
  }
  return text;
}

}  // namespace sbsim
