// The sbsim command line: the arguments parsed into options, then one of the
// commands (help, board, check, run, inject), each writing its output and returning
// the exit status.
#include "Command/Cli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoardFiles/BoardFile.h"
#include "Core/CountText.h"
#include "Core/HostFiles.h"
#include "Outputs/Coverage.h"
#include "Outputs/JUnit.h"
#include "Outputs/OutputFiles.h"
#include "Outputs/Outputs.h"
#include "Report/Report.h"
#include "Report/ReportDiff.h"
#include "Command/GdbServe.h"
#include "Command/Run.h"
#include "Outputs/TerminalText.h"
#include "Report/Verdict.h"
#include "Command/Workers.h"
#include "Command/Inject.h"

namespace sbsim {
namespace {

constexpr const char *kUsage =
    "usage: sbsim [run] [BOARD.json] [OPTIONS]   boot the driver on a board and report what it did\n"
    "       sbsim [run] BOARD.json|DIR... [OPTIONS]\n"
    "                                            several boards (a directory: its *.json files by\n"
    "                                            name), on workers; reports in the order given\n"
    "       sbsim board                          print the built-in board file\n"
    "       sbsim check BOARD.json               validate a board file, run nothing\n"
    "       sbsim inject [BOARD.json] [--jobs N] [--json] [--junit FILE] [--save DIR]\n"
    "                                            run the board, then once more for each call of\n"
    "                                            that run that can fail and each status it may\n"
    "                                            fail with, exactly that call failing; a row a case\n"
    "       sbsim help | --help | --version\n"
    "\n"
    "Without a board file, the built-in board runs; BOARD.json - reads it from standard input.\n"
    "\n"
    "options of a run (--opt VALUE and --opt=VALUE alike; -- ends the options):\n"
    "  --image PATH          the driver image: an ELF host image or the PE32+ firmware image\n"
    "                        (default: SbServiceProtocolDxe.so beside the program)\n"
    "  --json                the report as one JSON document instead of text\n"
    "  --trace[=CLASSES]     every port access after the report; --trace=uart,pci limits it to\n"
    "                        those device classes (pci, uart, superio, cmos, board, timer, post, other)\n"
    "  --jobs N              with several boards: how many run at once (default: every core)\n"
    "  --exact               simulate every poll of a waiting loop one by one; by default the\n"
    "                        polls are skipped to the device's next change where two reads in a\n"
    "                        row, with nothing else between them, found the value, the driver's\n"
    "                        registers and the memory it may write all unchanged, so that every\n"
    "                        skipped turn is the same (the report is the same either way)\n"
    "  --vcd FILE            the waveform of the run (value change dump)\n"
    "  --profile FILE        the run's spans as Chrome trace-event JSON\n"
    "  --strict              also fail on a failed assertion, a failing entry status and pool\n"
    "                        memory nothing the driver keeps points to (the report marks it)\n"
    "  --expect-report FILE  compare the JSON report with the one stored in FILE\n"
    "  --update              with --expect-report: store this run's report in FILE instead\n"
    "  --junit FILE          a JUnit XML result, one test case per board\n"
    "  --coverage DIR        the driver's lines and branches the run reached: DIR/lcov.info and\n"
    "                        DIR/html (default image: the host image's coverage build)\n"
    "  --gdb stdio|PORT      debug the firmware image (--image X.efi) with gdb over standard input\n"
    "                        and output (the report then goes to standard error) or on\n"
    "                        127.0.0.1:PORT: target remote | sbsim run BOARD --image X.efi --gdb stdio\n"
    "  A text report ends with \"passed\" or \"failed: \" and the first reason.\n"
    "  With several boards: text reports each under a line \"==> FILE <==\" and a last line\n"
    "  \"N passed, M failed\" (\", K refused\" when a board cannot run); JSON ones one object a line\n"
    "  (JSON Lines) that opens with boardFile, verdict (passed, failed, refused) and reasons;\n"
    "  --vcd, --profile, --expect-report and --update take one board.\n"
    "  FILE - is standard output.\n"
    "\n"
    "exit status:\n"
    "  0  the run completed and passed\n"
    "  1  the run completed but failed: a fault was recorded (watchdog, guest fault, bad free,\n"
    "     a boot service the machine does not provide, ...), an expectation of the board file\n"
    "     or the stored report did not hold, or a --strict condition was met\n"
    "  2  a bad command line, board file, image or output file; nothing ran\n"
    "  With several boards, the worst of theirs: 2 also when only some boards are refused\n"
    "  (a bad board file, say); the others still run and report, and each refusal has its line.\n"
    "\n"
    "inject (also takes --image, --exact, --trace and --coverage DIR):\n"
    "  each row: the call and its caller, the status injected, the entry's status, the script\n"
    "  steps whose status or result changed, faults, failed assertions, pool allocations nothing\n"
    "  the driver keeps points to (as --strict counts them), and whether the run differs from\n"
    "  the baseline at all. --json: a JSON line a case (injected, outcome, report); --save DIR:\n"
    "  each case as a board file that `sbsim run` reproduces; --junit FILE: a test case a case.\n"
    "  Exit status 1 when a case recorded a fault or left pool unreferenced.\n";

constexpr const char *kVersion = "sbsim " SBSIM_VERSION "\n";

constexpr uintmax_t kMaxBoardFileBytes = 16 * 1024 * 1024;

// What a board of a sweep is given to write its report into before it needs
// more: a JSON line of the built-in board takes some 36 KB.
constexpr size_t kBoardOutputRoom = 64 * 1024;

// The board file - is read from standard input.
constexpr const char *kStandardInput = "-";

// How messages name a board file.
std::string BoardName(const std::string &path) { return path == kStandardInput ? "standard input" : path; }

struct Options {
  std::string command = "run";
  std::optional<std::string> boardPath;
  std::vector<std::string> boardPaths;  // when several boards (or a directory) are given
  std::optional<std::string> jobs;
  bool oneOfSeveral = false;  // a board of a many-board run: one-line JSON, no progress
  // A many-board run checks its image once: then whether it was, and what it found.
  bool imageChecked = false;
  std::optional<std::string> imageProblem;
  std::optional<std::string> imagePath;
  bool json = false;
  bool trace = false;
  TraceFilter traceFilter;
  bool strict = false;
  bool update = false;
  bool exact = false;
  std::optional<std::string> vcdPath;
  std::optional<std::string> profilePath;
  std::optional<std::string> expectReportPath;
  std::optional<std::string> junitPath;
  std::optional<std::string> coverageDir;
  std::optional<std::string> saveDir;
  std::optional<std::string> gdb;
  // Set for a run under gdb, not from the command line.
  EmulatorDebugger *debugger = nullptr;
  std::function<void(SimulatedBoard &)> boardMade;
  std::istream *input = nullptr;  // standard input, for the board file -
};

struct UsageError {
  std::string message;
};

// The options of a run: a flag sets a bool, the others take a value.
struct OptionSpec {
  const char *name;
  bool Options::*flag;
  std::optional<std::string> Options::*value;
};
constexpr OptionSpec kOptions[] = {
    {"--json", &Options::json, nullptr},
    {"--trace", &Options::trace, nullptr},
    {"--strict", &Options::strict, nullptr},
    {"--update", &Options::update, nullptr},
    {"--exact", &Options::exact, nullptr},
    {"--image", nullptr, &Options::imagePath},
    {"--vcd", nullptr, &Options::vcdPath},
    {"--profile", nullptr, &Options::profilePath},
    {"--expect-report", nullptr, &Options::expectReportPath},
    {"--junit", nullptr, &Options::junitPath},
    {"--jobs", nullptr, &Options::jobs},
    {"--coverage", nullptr, &Options::coverageDir},
    {"--save", nullptr, &Options::saveDir},
    {"--gdb", nullptr, &Options::gdb},
};

// "uart,pci": the device classes the trace is limited to.
TraceFilter ParseTraceFilter(const std::string &list) {
  TraceFilter filter;
  size_t start = 0;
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

// The board files named, a directory standing for its *.json files by name.
std::vector<std::string> BoardFilesIn(const std::vector<std::string> &paths) {
  std::vector<std::string> files;
  for (const std::string &path : paths) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
      files.push_back(path);
      continue;
    }
    std::vector<std::string> inDirectory;
    for (const auto &entry : std::filesystem::directory_iterator(path, error)) {
      if (entry.path().extension() == ".json") {
        inDirectory.push_back(entry.path().string());
      }
    }
    if (inDirectory.empty()) {
      throw UsageError{path + " holds no board files (*.json)"};
    }
    std::sort(inDirectory.begin(), inDirectory.end());
    files.insert(files.end(), inDirectory.begin(), inDirectory.end());
  }
  return files;
}

bool IsCommand(const std::string &word) {
  return word == "run" || word == "board" || word == "check" || word == "help" || word == "inject";
}

Options ParseArguments(int argc, const char *const *argv) {
  Options options;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.command = "help";
      return options;
    }
    if (arg == "--version") {
      options.command = "version";
      return options;
    }
    size_t equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    const OptionSpec *spec = nullptr;
    for (const OptionSpec &option : kOptions) {
      if (name == option.name) spec = &option;
    }
    if (spec == nullptr) {
      throw UsageError{"unknown option " + name};
    }
    if (name == "--trace" && equals != std::string::npos) {
      options.trace = true;
      options.traceFilter = ParseTraceFilter(arg.substr(equals + 1));
      continue;
    }
    if (spec->flag != nullptr) {
      if (equals != std::string::npos) {
        throw UsageError{name + " takes no value"};
      }
      options.*(spec->flag) = true;
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    }
    if (value.empty()) {
      throw UsageError{name + " needs a value"};
    }
    options.*(spec->value) = value;
  }
  if (!positional.empty() && IsCommand(positional[0])) {
    options.command = positional[0];
    positional.erase(positional.begin());
  }
  if (std::count(positional.begin(), positional.end(), kStandardInput) > 1) {
    throw UsageError{"- (standard input) can be given once"};
  }
  std::error_code error;
  if (positional.size() > 1 || (positional.size() == 1 && std::filesystem::is_directory(positional[0], error))) {
    if (options.command != "run") {
      throw UsageError{options.command + " takes one board file"};
    }
    if (options.vcdPath || options.profilePath || options.expectReportPath || options.update) {
      throw UsageError{"--vcd, --profile, --expect-report and --update take one board"};
    }
    options.boardPaths = BoardFilesIn(positional);
  } else if (!positional.empty()) {
    options.boardPath = positional[0];
  }
  if (options.jobs && (options.jobs->size() > 4 || options.jobs->find_first_not_of("0123456789") != std::string::npos ||
                       std::stoul(*options.jobs) == 0)) {
    throw UsageError{"--jobs needs a number of workers from 1 to 9999"};
  }
  bool runOptions = options.json || options.trace || options.strict || options.update || options.exact ||
                    options.imagePath || options.vcdPath || options.profilePath || options.expectReportPath ||
                    options.junitPath || options.jobs || options.coverageDir || options.saveDir;
  if (options.saveDir && options.command != "inject") {
    throw UsageError{"--save is an option of inject"};
  }
  if (options.command == "inject" &&
      (options.vcdPath || options.profilePath || options.expectReportPath || options.update || options.strict)) {
    throw UsageError{"--vcd, --profile, --expect-report, --update and --strict are options of run, not inject"};
  }
  if ((options.command == "board" || options.command == "help") && (options.boardPath || runOptions)) {
    throw UsageError{options.command + " takes no arguments"};
  }
  if (options.command == "check" && (!options.boardPath || runOptions)) {
    throw UsageError{"check takes one board file and nothing else"};
  }
  if (options.update && !options.expectReportPath) {
    throw UsageError{"--update needs --expect-report FILE: the file to store the report in"};
  }
  return options;
}

// The host image beside this program; with --coverage, its coverage build.
std::string DefaultImagePath(const Options &options) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / (options.coverageDir ? "SbServiceProtocolDxeCoverage.so" : "SbServiceProtocolDxe.so"))
      .string();
}

// The kind of image at path ("host"), or why it cannot run.
std::optional<std::string> ImageProblem(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return path + ": cannot open the image: " + std::strerror(errno);
  }
  char magic[4] = {};
  in.read(magic, sizeof magic);
  if (in.gcount() == 4 && std::memcmp(magic, "\x7F" "ELF", 4) == 0) {
    return std::nullopt;
  }
  if (in.gcount() >= 2 && magic[0] == 'M' && magic[1] == 'Z') {
    return std::nullopt;
  }
  return path + ": not an image (neither ELF nor PE)";
}

// What keeps a board file's text from being used, by the name messages call it.
std::optional<std::string> ReadProblem(FileRead result, const std::string &name) {
  switch (result) {
    case FileRead::Read: return std::nullopt;
    case FileRead::TooLarge:
      return name + ": $: the file is more than " + std::to_string(kMaxBoardFileBytes) +
             " bytes; a board file is at most that";
    case FileRead::CannotOpen:
    case FileRead::CannotRead: break;
  }
  return name + ": cannot read: " + std::strerror(errno);
}

std::optional<std::string> ReadFile(const std::string &path, std::string &text) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    return path + ": is a directory";
  }
  return ReadProblem(ReadWholeFile(path, kMaxBoardFileBytes, text), path);
}

// The text of the board file named, - standard input; a line saying why when it
// cannot be read.
std::optional<std::string> ReadBoardText(const Options &options, std::string &text) {
  if (*options.boardPath == kStandardInput) {
    return ReadProblem(ReadWholeStream(*options.input, kMaxBoardFileBytes, text), BoardName(*options.boardPath));
  }
  return ReadFile(*options.boardPath, text);
}

// Loads the board file named, or the built-in board; nothing when it cannot be
// used, and problem says why.
std::optional<BoardFile> LoadBoard(const Options &options, std::string &problem) {
  if (!options.boardPath) {
    return BuiltinBoard();
  }
  std::string text;
  if (auto unreadable = ReadBoardText(options, text)) {
    problem = *unreadable;
    return std::nullopt;
  }
  auto parsed = ParseBoardFile(text);
  if (auto *refusal = std::get_if<BoardRefusal>(&parsed)) {
    problem = FormatBoardRefusal(BoardName(*options.boardPath), *refusal);
    return std::nullopt;
  }
  return std::get<BoardFile>(std::move(parsed));
}

std::string Dumped(const nlohmann::ordered_json &json, int indent) {
  return json.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

const char *VerdictName(int status) { return status == 0 ? "passed" : status == 1 ? "failed" : "refused"; }

// Which file a board of a sweep came from and how it went: the members its
// JSON line opens with.
void SweepHead(JsonWriter &json, const std::string &boardFile, int status, const std::vector<std::string> &reasons) {
  json.Member("boardFile", boardFile);
  json.Member("verdict", VerdictName(status));
  json.Member("reasons", reasons);
}

// The line of a board of a sweep that was refused: its head alone.
std::string RefusedLine(const std::string &boardFile, const std::string &reason) {
  std::string line;
  JsonWriter json(line, -1);
  json.BeginObject();
  SweepHead(json, boardFile, 2, {reason});
  json.EndObject();
  return line + "\n";
}

// The last line of a run's text: "passed", or "failed: " and the first reason.
std::string VerdictLine(int status, const std::vector<std::string> &reasons) {
  if (status == 0) {
    return "passed\n";
  }
  std::string line = std::string(VerdictName(status)) + ": " + reasons.front();
  if (reasons.size() > 1) {
    line += " (" + std::to_string(reasons.size() - 1) + " more on the error stream)";
  }
  return line + "\n";
}

// The stored report --expect-report compares with; nothing (and a line on err)
// when it cannot be read.
std::optional<nlohmann::ordered_json> ReadStoredReport(const std::string &path, std::ostream &err) {
  std::string text;
  if (auto problem = ReadFile(path, text)) {
    err << "sbsim: " << *problem << " (--update stores a report there)\n";
    return std::nullopt;
  }
  bool tooDeep = false;
  auto depth = [&tooDeep](int level, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json &) {
    tooDeep = tooDeep || level > static_cast<int>(kMaxJsonNesting);
    return !tooDeep;
  };
  nlohmann::ordered_json stored = nlohmann::ordered_json::parse(text, depth, false);
  if (tooDeep) {
    err << "sbsim: " << path << ": nested more than " << kMaxJsonNesting << " levels deep: not a JSON report\n";
    return std::nullopt;
  }
  if (stored.is_discarded() || !stored.is_object()) {
    err << "sbsim: " << path << ": not a JSON report (--update stores a report there)\n";
    return std::nullopt;
  }
  return stored;
}

// The report without the members that say where this machine keeps its files,
// so that a stored report holds in every checkout.
nlohmann::ordered_json PortableReport(nlohmann::ordered_json report) {
  report.erase("imagePath");
  return report;
}

// Why the report differs from the stored one, one line each (with a count of
// the lines left out).
std::vector<std::string> StoredReportFailures(const std::string &path, const nlohmann::ordered_json &stored,
                                              const nlohmann::ordered_json &report) {
  constexpr size_t kShown = 20;
  ReportDifferences differences = DiffReports(PortableReport(stored), PortableReport(report), kShown);
  std::vector<std::string> failures;
  if (differences.total == 0) {
    return failures;
  }
  failures.push_back("the report differs from " + path + " in " + std::to_string(differences.total) +
                     (differences.total == 1 ? " place" : " places"));
  for (const std::string &line : differences.shown) {
    failures.push_back("  " + line);
  }
  if (differences.total > differences.shown.size()) {
    failures.push_back("  ... and " + std::to_string(differences.total - differences.shown.size()) + " more");
  }
  return failures;
}

// Shows progress on err for a run that has taken more than a second of host time.
std::function<void(size_t, size_t)> ProgressOn(std::ostream &err, bool &shown) {
  using HostClock = std::chrono::steady_clock;
  HostClock::time_point started = HostClock::now();
  auto lastShown = std::make_shared<HostClock::time_point>(started);
  return [&err, &shown, started, lastShown](size_t done, size_t total) {
    HostClock::time_point now = HostClock::now();
    if (now - started > std::chrono::seconds(1) && now - *lastShown > std::chrono::seconds(1)) {
      err << "sbsim: step " << done + 1 << " of " << total << "\n";
      err.flush();
      *lastShown = now;
      shown = true;
    }
  };
}

// A board that could not run, or not to its report: the line on err, the
// sweep's line for it, the JUnit error; exit status 2.
int Refuse(const Options &options, const std::string &name, JUnitCase &junit, std::ostream &out, std::ostream &err,
           std::string message) {
  err << "sbsim: " << message << "\n";
  if (options.oneOfSeveral) {
    out << (options.json ? RefusedLine(name, message) : "refused: " + message + "\n");
  }
  junit.error = std::move(message);
  return 2;
}

// Runs the board; the failures of the run go to junit, the exit status is returned.
int RunAndReport(const Options &options, const std::string &name, JUnitCase &junit, std::ostream &out,
                 std::ostream &err) {
  auto fail = [&](std::string message) { return Refuse(options, name, junit, out, err, std::move(message)); };
  std::string problem;
  std::optional<BoardFile> board = LoadBoard(options, problem);
  if (!board) {
    return fail(problem);
  }
  RunOptions runOptions;
  // A sweep gives each board the image it found once (value_or would look it up again).
  runOptions.imagePath = options.imagePath ? *options.imagePath : DefaultImagePath(options);
  runOptions.exact = options.exact;
  runOptions.strict = options.strict;
  runOptions.debugger = options.debugger;
  runOptions.boardMade = options.boardMade;
  if (auto problem = options.imageChecked ? options.imageProblem : ImageProblem(runOptions.imagePath)) {
    return fail(*problem);
  }
  std::optional<nlohmann::ordered_json> stored;
  if (options.expectReportPath && !options.update) {
    stored = ReadStoredReport(*options.expectReportPath, err);
    if (!stored) {
      junit.error = "the stored report cannot be read";
      return 2;
    }
  }
  bool shown = false;
  if (!options.oneOfSeveral) {
    runOptions.beforeStep = ProgressOn(err, shown);  // a board of many has its output held until it ends
  }

  // The loader validated the board as the builder does; should the builder
  // still refuse it, that is reported as a bad board file rather than a crash.
  std::unique_ptr<Run> built;
  try {
    built = std::make_unique<Run>(*board, runOptions);
  } catch (const BoardRefusal &refusal) {
    return fail(FormatBoardRefusal(name, refusal));
  }
  Run &run = *built;
  if (!run.Execute()) {
    return fail(run.loadError());
  }
  if (shown) {
    err << "sbsim: done\n";
  }
  Report report = BuildReport(run);
  // The report as a tree, made only when something reads it.
  bool readsJson = !board->expect.empty() || stored || options.update;
  nlohmann::ordered_json json = readsJson ? ReportJson(report) : nlohmann::ordered_json::object();
  std::vector<std::string> failures = RunFailures(run, options.strict);
  for (std::string &line : CheckExpectations(board->expect, json)) {
    failures.push_back("expectation failed: " + line);
  }
  if (stored) {
    for (std::string &line : StoredReportFailures(*options.expectReportPath, *stored, json)) {
      failures.push_back(std::move(line));
    }
  }
  int status = failures.empty() ? 0 : 1;
  if (options.json) {
    // A board of a sweep is one line, opening with its head; a single run's report is indented.
    {
      JsonWriter writer(out, options.oneOfSeveral ? -1 : 2);
      writer.BeginObject();
      if (options.oneOfSeveral) SweepHead(writer, name, status, failures);
      ReportMembers(report, writer);
      if (options.trace) {
        writer.Key("trace");
        TraceJson(run, options.traceFilter, writer);
      }
      writer.EndObject();
    }
    out << "\n";
  } else {
    out << EscapeControlCharacters(ReportText(report));
    if (options.trace) {
      out << "\nport trace\n" << TraceText(run, options.traceFilter);
    }
    out << "\n" << VerdictLine(status, failures);
  }
  for (const std::string &line : failures) {
    err << "sbsim: " << name << ": " << line << "\n";
  }
  junit.failures = failures;
  std::vector<OutputFile> files;
  if (options.vcdPath) files.push_back({"--vcd", *options.vcdPath, WriteVcd(RunSignals(run), run.machine().clock().Now())});
  if (options.profilePath) files.push_back({"--profile", *options.profilePath, Dumped(Profile(run), 1)});
  if (options.update) files.push_back({"--expect-report", *options.expectReportPath, Dumped(PortableReport(json), 2)});
  if (auto problem = WriteOutputFiles(files, out)) {
    return fail(*problem);
  }
  return status;
}

// The files the run writes, checked before it (their contents come after).
std::vector<OutputFile> NamedOutputs(const Options &options) {
  std::vector<OutputFile> outputs;
  if (options.vcdPath) outputs.push_back({"--vcd", *options.vcdPath, {}});
  if (options.profilePath) outputs.push_back({"--profile", *options.profilePath, {}});
  if (options.junitPath) outputs.push_back({"--junit", *options.junitPath, {}});
  if (options.update) outputs.push_back({"--expect-report", *options.expectReportPath, {}});
  return outputs;
}

// Whether the files the run writes leave its inputs alone (the image, the
// boards, a stored report); a line on err when they do not.
bool OutputsSpareInputs(const Options &options, const std::vector<std::string> &boards, std::ostream &err) {
  std::vector<std::string> inputs{options.imagePath.value_or(DefaultImagePath(options))};
  std::copy_if(boards.begin(), boards.end(), std::back_inserter(inputs),
               [](const std::string &board) { return board != kStandardInput; });
  if (options.expectReportPath && !options.update) inputs.push_back(*options.expectReportPath);
  if (auto problem = OutputPathProblem(NamedOutputs(options), inputs)) {
    err << "sbsim: " << *problem << "\n";
    return false;
  }
  return true;
}

// RunAndReport, its host time kept in the board's JUnit case.
int RunTimed(const Options &options, const std::string &name, JUnitCase &junit, std::ostream &out,
             std::ostream &err) {
  junit.name = name;
  auto started = std::chrono::steady_clock::now();
  int status;
  // A run whose record, or whose report, outgrows the host's memory ends here,
  // its memory given back, with this board's error alone.
  try {
    status = RunAndReport(options, name, junit, out, err);
  } catch (const std::bad_alloc &) {
    status = Refuse(options, name, junit, out, err,
                    name + ": the host's memory ran out for this run's record or its report (ulimit -v, or the machine's)");
  }
  junit.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return status;
}

// The --junit file, when one is asked for; false (and a line on err) when it cannot be written.
bool WriteJUnitFile(const Options &options, const std::vector<JUnitCase> &cases, std::ostream &out,
                    std::ostream &err) {
  if (!options.junitPath) {
    return true;
  }
  if (auto problem = WriteOutputFiles({{"--junit", *options.junitPath, JUnitXml(cases)}}, out)) {
    err << "sbsim: " << *problem << "\n";
    return false;
  }
  return true;
}

int RunBoard(const Options &options, std::ostream &out, std::ostream &err) {
  std::vector<std::string> boards;
  if (options.boardPath) boards.push_back(*options.boardPath);
  if (!OutputsSpareInputs(options, boards, err)) {
    return 2;
  }
  JUnitCase junit;
  int status = RunTimed(options, options.boardPath ? BoardName(*options.boardPath) : "built-in board", junit, out, err);
  return WriteJUnitFile(options, {junit}, out, err) ? status : 2;
}

// Each board a job of the workers (one worker: the calling thread); the reports (JSON: one line each) in the
// order the boards were given; the exit status the worst of theirs.
int RunBoards(Options options, std::ostream &out, std::ostream &err) {
  if (!OutputsSpareInputs(options, options.boardPaths, err)) {
    return 2;
  }
  const std::vector<std::string> boards = std::move(options.boardPaths);
  options.boardPaths.clear();
  options.oneOfSeveral = true;
  options.imagePath = options.imagePath.value_or(DefaultImagePath(options));
  options.imageProblem = ImageProblem(*options.imagePath);
  options.imageChecked = true;
  unsigned jobs = options.jobs ? static_cast<unsigned>(std::stoul(*options.jobs))
                               : std::max(1u, std::thread::hardware_concurrency());
  std::vector<JUnitCase> cases(boards.size());
  int worst = 0;
  size_t verdicts[3] = {};
  RunInOrder(
      boards.size(), jobs,
      [&](size_t i) {
        Options one = options;
        one.boardPath = boards[i];
        // The report is written into room made for a board's report at once,
        // not into a buffer that grows and copies it as it comes.
        std::string room;
        room.reserve(kBoardOutputRoom);
        std::ostringstream boardOut(std::move(room)), boardErr;
        int status = 2;
        // A board whose run fails in sbsim itself (out of memory, say) costs its own report only.
        try {
          status = RunTimed(one, BoardName(boards[i]), cases[i], boardOut, boardErr);
        } catch (const std::exception &error) {
          boardErr << "sbsim: " << boards[i] << ": " << error.what() << "\n";
        }
        return JobOutput{status, std::move(boardOut).str(), std::move(boardErr).str()};
      },
      [&](size_t i, const JobOutput &output) {
        if (!options.json && !output.out.empty()) {
          out << (i == 0 ? "" : "\n") << "==> " << BoardName(boards[i]) << " <==\n";
        }
        out << output.out;
        err << output.err;
        worst = std::max(worst, output.status);
        verdicts[std::clamp(output.status, 0, 2)]++;
      });
  if (!options.json) {
    out << "\n" << verdicts[0] << " passed, " << verdicts[1] << " failed";
    if (verdicts[2] > 0) out << ", " << verdicts[2] << " refused";
    out << "\n";
  }
  return WriteJUnitFile(options, cases, out, err) ? worst : 2;
}

// The campaign of `sbsim inject` on the board named or the built-in one.
int Inject(const Options &options, std::ostream &out, std::ostream &err) {
  InjectOptions inject;
  inject.boardName = options.boardPath ? BoardName(*options.boardPath) : "built-in board";
  if (options.boardPath) {
    if (auto unreadable = ReadBoardText(options, inject.boardText)) {
      err << "sbsim: " << *unreadable << "\n";
      return 2;
    }
  } else {
    inject.boardText = BuiltinBoardText();
  }
  inject.imagePath = options.imagePath.value_or(DefaultImagePath(options));
  if (auto problem = ImageProblem(inject.imagePath)) {
    err << "sbsim: " << *problem << "\n";
    return 2;
  }
  std::vector<std::string> inputs{inject.imagePath};
  if (options.boardPath && *options.boardPath != kStandardInput) inputs.push_back(*options.boardPath);
  if (auto problem = OutputPathProblem(NamedOutputs(options), inputs)) {
    err << "sbsim: " << *problem << "\n";
    return 2;
  }
  inject.jobs = options.jobs ? static_cast<unsigned>(std::stoul(*options.jobs))
                             : std::max(1u, std::thread::hardware_concurrency());
  inject.json = options.json;
  inject.exact = options.exact;
  inject.trace = options.trace;
  inject.traceFilter = options.traceFilter;
  inject.junitPath = options.junitPath;
  inject.saveDir = options.saveDir;
  return InjectCampaign(inject, out, err);
}

int RunCommand(Options options, std::ostream &out, std::ostream &err) {
  if (options.command == "inject") return Inject(options, out, err);
  return options.boardPaths.empty() ? RunBoard(options, out, err) : RunBoards(std::move(options), out, err);
}

// A run with --coverage: every boot's counts merged, the tracefile and HTML
// written, and the summary line after the reports, on the error stream in
// either format (standard output holds reports only).
int RunWithCoverage(Options options, std::ostream &out, std::ostream &err) {
  std::string error;
  std::optional<CoverageCollection> collection = CoverageCollection::Start(error);
  if (!collection) {
    err << "sbsim: " << error << "\n";
    return 2;
  }
  const std::string directory = *options.coverageDir;
  const std::string image = options.imagePath.value_or(DefaultImagePath(options));
  int status = RunCommand(std::move(options), out, err);
  if (status == 2) {
    return status;
  }
  std::optional<CoverageSummary> summary = collection->Finish(directory, image, error);
  if (!summary) {
    err << "sbsim: " << directory << ": " << error << "\n";
    return 2;
  }
  err << CoverageSummaryLine(*summary, directory) << "\n";
  return status;
}

}  // namespace

int SbsimMain(int argc, const char *const *argv, std::istream &in, std::ostream &out, std::ostream &err) {
  Options options;
  try {
    options = ParseArguments(argc, argv);
  } catch (const UsageError &error) {
    err << "sbsim: " << error.message << " (sbsim --help shows the usage)\n";
    return 2;
  }
  options.input = &in;
  if (options.command == "help") {
    out << kUsage;
    return 0;
  }
  if (options.command == "version") {
    out << kVersion;
    return 0;
  }
  if (options.command == "board") {
    out << BuiltinBoardText();
    return 0;
  }
  if (options.command == "check") {
    std::string problem;
    std::optional<BoardFile> board = LoadBoard(options, problem);
    if (!board) {
      err << "sbsim: " << problem << "\n";
      return 2;
    }
    out << BoardName(*options.boardPath) << ": ok, " << Count(board->script.size(), "step", "steps")
        << (board->builtinScript ? " (the built-in script)" : "") << "\n";
    return 0;
  }
  if (options.gdb) {
    if (!options.boardPaths.empty() || options.coverageDir || options.jobs) {
      err << "sbsim: --gdb debugs one board, without --coverage or --jobs\n";
      return 2;
    }
    return ServeGdb(*options.gdb, options.imagePath.value_or(DefaultImagePath(options)), err,
                    [&](EmulatorDebugger &debugger, const std::function<void(SimulatedBoard &)> &boardMade,
                        std::ostream &report) {
                      Options debugged = options;
                      debugged.debugger = &debugger;
                      debugged.boardMade = boardMade;
                      return RunBoard(debugged, report, err);
                    });
  }
  if (options.coverageDir) {
    return RunWithCoverage(std::move(options), out, err);
  }
  return RunCommand(std::move(options), out, err);
}

int SbsimMain(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
  return SbsimMain(argc, argv, std::cin, out, err);
}

}  // namespace sbsim
