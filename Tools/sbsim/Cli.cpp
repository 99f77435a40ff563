/*
 * Turns the arguments into one Options and carries out the command chosen: print the usage or the
 * built-in board, validate a board file, or run a board and report on it. A run loads the board,
 * looks at the image's first bytes and opens the output files before it builds and executes the
 * machine; report, trace, waveform and profile are all taken from the finished run. Bad arguments
 * travel to SbsimMain as a UsageError, whereas later problems are written to err where they are
 * found. The exit status is 2 for a refusal, 1 for a run with recorded faults and 0 otherwise.
 */
#include "Cli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BoardFile.h"
#include "Outputs.h"
#include "Report.h"
#include "Run.h"

namespace sbsim {
namespace {

constexpr const char *kUsage =
    "usage: sbsim [run] [BOARD.json] [--image PATH] [--json] [--trace[=CLASSES]] [--vcd FILE] [--profile FILE]\n"
    "       --trace=uart,pci limits the port trace to those device classes\n"
    "       (pci, uart, superio, cmos, board, timer, post, other)\n"
    "       sbsim board             print the built-in board file\n"
    "       sbsim check BOARD.json  validate a board file, run nothing\n";

// The test is for more than this, so a file of exactly 16777216 bytes is still read.
constexpr uintmax_t kMaxBoardFileBytes = 16 * 1024 * 1024;

struct Options {
  std::string command = "run";
  std::optional<std::string> boardPath;
  std::optional<std::string> imagePath;
  bool json = false;
  bool trace = false;
  TraceFilter traceFilter;
  std::optional<std::string> vcdPath;
  std::optional<std::string> profilePath;
};

// Thrown for a command line that cannot be used; SbsimMain catches it, adds the program's name and
// ends with status 2.
struct UsageError {
  std::string message;
};

// "uart,pci": the device classes the trace is limited to.
TraceFilter ParseTraceFilter(const std::string &list) {
  TraceFilter filter;
  size_t start = 0;
  // The <= lets an empty last name through: for "uart," the second turn starts at 5, the list's
  // length, and looks up an empty name instead of silently dropping the comma.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (std::find(std::begin(kTraceClasses), std::end(kTraceClasses), name) == std::end(kTraceClasses)) {
      std::string known;
      for (const char *each : kTraceClasses) known += (known.empty() ? "" : ", ") + std::string(each);
      throw UsageError{"--trace: unknown device class \"" + name + "\" (known: " + known + ")"};
    }
    filter.classes.insert(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return filter;
}

Options ParseArguments(int argc, const char *const *argv) {
  Options options;
  std::vector<std::string> positional;
  // Takes the next argument as the flag's value and moves the loop's own i past it, so the value
  // is not read again as an option or a board file, even when it begins with a dash.
  auto value = [&](int &i, const std::string &flag) -> std::string {
    if (i + 1 >= argc) {
      throw UsageError{flag + " needs a value"};
    }
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (arg.rfind("--trace=", 0) == 0) {
      options.trace = true;
      // sizeof counts the terminator, so the prefix is 9 - 1 = 8 characters. A repeated
      // --trace=LIST replaces the earlier filter; a plain --trace leaves it alone.
      options.traceFilter = ParseTraceFilter(arg.substr(sizeof "--trace=" - 1));
    } else if (arg == "--image") {
      options.imagePath = value(i, arg);
    } else if (arg == "--vcd") {
      options.vcdPath = value(i, arg);
    } else if (arg == "--profile") {
      options.profilePath = value(i, arg);
    } else if (arg == "--help" || arg == "-h") {
      // Arguments after this one are not looked at and the checks below are skipped, but a bad
      // option before it has already been refused.
      options.command = "help";
      return options;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError{"unknown option " + arg};
    } else {
      positional.push_back(arg);
    }
  }
  // Only the first positional can be a command, so a board file that is itself named check has to
  // be given as run check.
  if (!positional.empty() && (positional[0] == "run" || positional[0] == "board" || positional[0] == "check")) {
    options.command = positional[0];
    positional.erase(positional.begin());
  }
  if (positional.size() > 1) {
    throw UsageError{"more than one board file: " + positional[0] + ", " + positional[1]};
  }
  if (!positional.empty()) {
    options.boardPath = positional[0];
  }
  bool runOptions = options.json || options.trace || options.imagePath || options.vcdPath || options.profilePath;
  if (options.command == "board" && (options.boardPath || runOptions)) {
    throw UsageError{"board takes no arguments"};
  }
  // SbsimMain dereferences boardPath for check on the strength of this test.
  if (options.command == "check" && (!options.boardPath || runOptions)) {
    throw UsageError{"check takes one board file and nothing else"};
  }
  return options;
}

std::string DefaultImagePath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / "SbServiceProtocolDxe.so").string();
}

// The kind of image at path ("host"), or why it cannot run.
std::optional<std::string> ImageProblem(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return path + ": cannot open the image: " + std::strerror(errno);
  }
  char magic[4] = {};
  in.read(magic, sizeof magic);
  // The literal is in two parts because E is a hex digit and would otherwise be read into the \x7F
  // escape. gcount keeps a file shorter than the magic from matching.
  if (in.gcount() == 4 && std::memcmp(magic, "\x7F" "ELF", 4) == 0) {
    return std::nullopt;
  }
  if (in.gcount() >= 2 && magic[0] == 'M' && magic[1] == 'Z') {
    return std::nullopt;
  }
  return path + ": not an image (neither ELF nor PE)";
}

std::optional<std::string> ReadFile(const std::string &path, std::string &text) {
  std::error_code error;
  // On Linux a directory can be opened as a stream and fails only when read, so it is told apart
  // first.
  if (std::filesystem::is_directory(path, error)) {
    return path + ": is a directory";
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return path + ": cannot read: " + std::strerror(errno);
  }
  uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxBoardFileBytes) {
    return path + ": $: the file is " + std::to_string(size) + " bytes; a board file is at most " +
           std::to_string(kMaxBoardFileBytes);
  }
  std::ostringstream buffer;
  // An empty file sets buffer's failbit, which str() ignores; the parser is then given an empty
  // text.
  buffer << in.rdbuf();
  text = buffer.str();
  return std::nullopt;
}

// Loads the board file named, or the built-in board.
std::optional<BoardFile> LoadBoard(const Options &options, std::ostream &err) {
  if (!options.boardPath) {
    return BuiltinBoard();
  }
  std::string text;
  if (auto problem = ReadFile(*options.boardPath, text)) {
    err << "sbsim: " << *problem << "\n";
    return std::nullopt;
  }
  auto parsed = ParseBoardFile(text);
  if (auto *error = std::get_if<BoardFileError>(&parsed)) {
    err << "sbsim: " << FormatBoardFileError(*options.boardPath, *error) << "\n";
    return std::nullopt;
  }
  return std::get<BoardFile>(std::move(parsed));
}

// An empty result means either no path or a failure; only failed tells them apart. It is set here
// and never cleared, so one flag can serve several calls.
std::optional<std::ofstream> OpenOutput(const std::optional<std::string> &path, std::ostream &err, bool &failed) {
  if (!path) {
    return std::nullopt;
  }
  std::ofstream file(*path, std::ios::binary | std::ios::trunc);
  if (!file) {
    err << "sbsim: " << *path << ": cannot write: " << std::strerror(errno) << "\n";
    failed = true;
    return std::nullopt;
  }
  return file;
}

int RunBoard(const Options &options, std::ostream &out, std::ostream &err) {
  std::optional<BoardFile> board = LoadBoard(options, err);
  if (!board) {
    return 2;
  }
  RunOptions runOptions;
  runOptions.imagePath = options.imagePath.value_or(DefaultImagePath());
  if (auto problem = ImageProblem(runOptions.imagePath)) {
    err << "sbsim: " << *problem << "\n";
    return 2;
  }
  bool failed = false;
  // Opened before the run, so that a path that cannot be written is refused before any simulation.
  // Both are tried before failed is tested, so each bad path gets its line. Opening empties an
  // existing file.
  std::optional<std::ofstream> vcd = OpenOutput(options.vcdPath, err, failed);
  std::optional<std::ofstream> profile = OpenOutput(options.profilePath, err, failed);
  if (failed) {
    return 2;
  }

  // Progress only for a run that has taken more than a second of host time.
  using HostClock = std::chrono::steady_clock;
  HostClock::time_point started = HostClock::now();
  HostClock::time_point lastShown = started;
  bool shown = false;
  // Holds references to locals of this function; built is declared after them and so is destroyed
  // first. lastShown starts at started, so progress lines are more than a second apart from the
  // first on.
  runOptions.beforeStep = [&](size_t done, size_t total) {
    HostClock::time_point now = HostClock::now();
    if (now - started > std::chrono::seconds(1) && now - lastShown > std::chrono::seconds(1)) {
      err << "sbsim: step " << done + 1 << " of " << total << "\n";
      err.flush();
      lastShown = now;
      shown = true;
    }
  };

  // The loader's checks keep every board buildable; should a model still refuse
  // one, that is reported as a bad board file rather than a crash.
  std::unique_ptr<Run> built;
  try {
    built = std::make_unique<Run>(*board, runOptions);
  } catch (const std::exception &error) {
    err << "sbsim: " << options.boardPath.value_or("built-in board") << ": $: cannot build the board: " << error.what()
        << "\n";
    return 2;
  }
  Run &run = *built;
  if (!run.Execute()) {
    err << "sbsim: " << run.LoadError() << "\n";
    return 2;
  }
  if (shown) {
    err << "sbsim: done\n";
  }
  Report report = BuildReport(run);
  const Recorder &recorder = run.machine().recorder();
  if (options.json) {
    nlohmann::ordered_json json = ReportJson(report);
    if (options.trace) {
      json["trace"] = TraceJson(run, options.traceFilter);
    }
    // With replace, invalid UTF-8 in a string becomes the replacement character; the default
    // handler would throw here, after the run is done.
    out << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  } else {
    out << ReportText(report);
    if (options.trace) {
      out << "\nport trace\n" << TraceText(run, options.traceFilter);
    }
  }
  if (vcd) {
    *vcd << WriteVcd(RunSignals(run), run.machine().clock().Now());
  }
  if (profile) {
    *profile << Profile(run).dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  }
  // Only the recorder's faults decide between 0 and 1; 2 is kept for runs that end before the
  // report.
  return recorder.faults.empty() ? 0 : 1;
}

}  // namespace

int SbsimMain(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
  Options options;
  try {
    options = ParseArguments(argc, argv);
  } catch (const UsageError &error) {
    err << "sbsim: " << error.message << " (sbsim --help shows the usage)\n";
    return 2;
  }
  if (options.command == "help") {
    out << kUsage;
    return 0;
  }
  if (options.command == "board") {
    out << BuiltinBoardText();
    return 0;
  }
  // This stops after the loader: neither the image nor the machine is touched, so ok says only
  // that the board file was accepted.
  if (options.command == "check") {
    std::optional<BoardFile> board = LoadBoard(options, err);
    if (!board) {
      return 2;
    }
    out << *options.boardPath << ": ok, " << board->script.size() << " steps"
        << (board->builtinScript ? " (the built-in script)" : "") << "\n";
    return 0;
  }
  return RunBoard(options, out, err);
}

}  // namespace sbsim
