// Collecting coverage over a run's boots and writing the lcov tracefile, HTML and summary.
#include "Outputs/Coverage.h"

#include "Core/HostFiles.h"
#include "Outputs/FirmwareLines.h"
#include "FirmwareImage/PeImage.h"

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// POSIX leaves it to the program to declare this; the tools started below inherit it.
extern char **environ;

namespace sbsim {
namespace fs = std::filesystem;

namespace {

// The result of the read is not passed on, so callers see a failure only as missing text.
std::string ReadText(const fs::path &path) {
  std::string text;
  ReadWholeFile(path.string(), text.max_size(), text);
  return text;
}

// Runs a program with its output going to log; true when it exited with 0.
bool RunTool(const std::vector<std::string> &args, const fs::path &log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Comes after the open, because it copies the descriptor that then already points to the log. In
  // the other order errors would miss the log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char *> argv;
  // The pointers lead into the strings of args, which outlive the spawn. The list has to end with
  // a null pointer.
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Searches PATH for the program and returns the error number itself instead of setting errno,
  // hence strerror(spawned) below.
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::ofstream(log, std::ios::app) << args[0] << ": cannot be run: " << std::strerror(spawned) << "\n";
    return false;
  }
  int status = -1;
  // A signal can interrupt the wait, which is then repeated. If the wait fails for another reason,
  // status keeps -1, which does not count as a normal exit, so the result is false.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The counts below the private directory stand at the object file's own path
// under it; lcov wants each notes file (.gcno, beside the object) next to them.
bool PlaceNotesFiles(const fs::path &counters, size_t &countFiles, std::string &error) {
  std::error_code failure;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(counters, failure)) {
    if (entry.path().extension() != ".gcda") continue;
    ++countFiles;
    // Rebuilds the object's own path: with counts in /tmp/c, the file /tmp/c/build/a.gcda gives
    // /build/a.gcda, so the notes are taken from /build/a.gcno and copied to /tmp/c/build/a.gcno.
    fs::path original = fs::path("/") / fs::relative(entry.path(), counters);
    fs::path notes = original.replace_extension(".gcno");
    if (!fs::copy_file(notes, fs::path(entry.path()).replace_extension(".gcno"), fs::copy_options::overwrite_existing,
                       failure)) {
      error = notes.string() + ": cannot read the coverage notes: " + failure.message();
      return false;
    }
  }
  return true;
}

// One line of the summary, "  lines......: 42.1% (928 of 2204 lines)": the rate
// as lcov writes it and the total; false when lcov found no such records
// ("  branches...: no data found").
bool ParseRate(const std::string &output, const std::string &label, std::string &rate, uint64_t &total) {
  // The dot after the label ties the match to the padded label at the start of a summary line. A
  // label that is not found carries npos through to the check below.
  size_t at = output.find("  " + label + ".");
  size_t colon = at == std::string::npos ? at : output.find(": ", at);
  if (colon == std::string::npos) return false;
  char text[16] = {};
  unsigned long long hit = 0, count = 0;
  // For "42.1% (928 of 2204 lines)" this reads "42.1%", 928 and 2204, and the last becomes the
  // total. For "no data found" only the first word fits, so fewer than three fields are read. The
  // width of 15 leaves room for the terminating null.
  if (std::sscanf(output.c_str() + colon + 2, "%15s (%llu of %llu", text, &hit, &count) != 3) return false;
  rate = text;
  total = count;
  return true;
}

// The totals from what `lcov --summary` printed; nothing when it names no lines.
std::optional<CoverageSummary> ParseLcovSummary(const std::string &output) {
  CoverageSummary summary;
  if (!ParseRate(output, "lines", summary.linesRate, summary.lines)) return std::nullopt;
  // Branches are optional: an empty rate marks them as absent, and the summary line then leaves
  // them out.
  if (!ParseRate(output, "branches", summary.branchesRate, summary.branches)) summary.branchesRate.clear();
  return summary;
}

}  // namespace

// Gives, for example, "coverage: 42.1% of 2204 lines (out/html/index.html)" when there are no
// branch records.
std::string CoverageSummaryLine(const CoverageSummary &summary, const std::string &directory) {
  std::string line = "coverage: " + summary.linesRate + " of " + std::to_string(summary.lines) + " lines";
  if (!summary.branchesRate.empty()) {
    line += ", " + summary.branchesRate + " of " + std::to_string(summary.branches) + " branches";
  }
  return line + " (" + (fs::path(directory) / "html" / "index.html").string() + ")";
}

// Must come before the boots to be counted, since it sets up where the counts go. Nothing in the
// environment is changed until the directory exists, so the early returns have nothing to undo.
std::optional<CoverageCollection> CoverageCollection::Start(std::string &error) {
  std::error_code failure;
  fs::path temporary = fs::temp_directory_path(failure);
  if (failure) {
    error = std::string("no directory for temporary files: ") + failure.message();
    return std::nullopt;
  }
  std::optional<std::string> counters = MakePrivateDirectory(temporary, "sbsim-coverage-");
  if (!counters) {
    error = (temporary / "sbsim-coverage-XXXXXX").string() +
            ": cannot make a directory for the coverage counts: " + std::strerror(errno);
    return std::nullopt;
  }
  // The gcov runtime reads these when an image writes its counts.
  setenv("GCOV_PREFIX", counters->c_str(), 1);
  // Strips no leading directories, so the counts keep the full object path below the prefix, from
  // which PlaceNotesFiles finds the notes files.
  setenv("GCOV_PREFIX_STRIP", "0", 1);
  StartFirmwareCoverage();
  return CoverageCollection(*counters);
}

CoverageCollection::CoverageCollection(CoverageCollection &&other) noexcept
    : counters_(std::move(other.counters_)) {
  // An empty path marks an object that owns nothing. Moving a string does not promise to empty it,
  // and a leftover path would make the old object's destructor stop the counting and delete the
  // directory still in use.
  other.counters_.clear();
}

// Undoes Start, also when Finish was never called or failed. The logs and captured counts go with
// the directory, which is why error messages carry the log's text and not its path.
CoverageCollection::~CoverageCollection() {
  if (counters_.empty()) return;
  StopFirmwareCoverage();
  unsetenv("GCOV_PREFIX");
  unsetenv("GCOV_PREFIX_STRIP");
  std::error_code ignored;
  fs::remove_all(counters_, ignored);
}

// The host image's counts, written by the gcov runtime, captured by lcov.
bool CoverageCollection::CaptureHostCounts(const fs::path &tracefile, std::string &error) {
  size_t countFiles = 0;
  if (!PlaceNotesFiles(counters_, countFiles, error)) return false;
  // Kept apart from a failed copy: here the directory was searched without finding a single counts
  // file, which points to the wrong kind of image.
  if (countFiles == 0) {
    error = "the image wrote no coverage counts: --coverage needs the coverage image "
            "(SbServiceProtocolDxeCoverage.so, built by gcc) or the firmware image";
    return false;
  }
  // A header compiled into several objects comes out of the capture once for
  // each; adding the capture to nothing merges them into one record a file.
  fs::path log = fs::path(counters_) / "lcov.log";
  // An intermediate file in the private directory; only the merged result goes to the caller's
  // tracefile. The second lcov call reads what the first one wrote, so it runs only if that
  // succeeded.
  fs::path captured = fs::path(counters_) / "captured.info";
  if (!RunTool({"lcov", "--quiet", "--capture", "--rc", "lcov_branch_coverage=1", "--directory", counters_,
                "--output-file", captured.string()},
               log) ||
      !RunTool({"lcov", "--quiet", "--rc", "lcov_branch_coverage=1", "--add-tracefile", captured.string(),
                "--output-file", tracefile.string()},
               log)) {
    error = "lcov could not read the coverage counts:\n" + ReadText(log);
    return false;
  }
  return true;
}

// The totals lcov itself gives the tracefile.
std::optional<CoverageSummary> CoverageCollection::Summarize(const fs::path &tracefile, std::string &error) {
  // A log of its own, because RunTool appends and the text is parsed afterwards: output of earlier
  // tools must not mix with the summary.
  fs::path log = fs::path(counters_) / "summary.log";
  if (!RunTool({"lcov", "--summary", tracefile.string(), "--rc", "lcov_branch_coverage=1"}, log)) {
    error = "lcov could not sum up the tracefile:\n" + ReadText(log);
    return std::nullopt;
  }
  std::optional<CoverageSummary> summary = ParseLcovSummary(ReadText(log));
  if (!summary) {
    error = "lcov's summary of the tracefile names no lines:\n" + ReadText(log);
  }
  return summary;
}

// The firmware image's blocks, mapped to lines through its debug image.
bool CoverageCollection::WriteFirmwareLines(const BlockCounts &blocks, const std::string &imagePath,
                                            const fs::path &tracefile, std::string &error) {
  // Only the last extension is replaced: Board.efi leads to Board.debug.efi in the same directory.
  fs::path debugImage = fs::path(imagePath).replace_extension(".debug.efi");
  std::string bytes = ReadText(debugImage);
  PeParseResult parsed = ParsePeImage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  if (!parsed.layout) {
    error = debugImage.string() + ": the debug image beside the firmware image cannot be read: " +
            (bytes.empty() ? std::string("missing") : parsed.error);
    return false;
  }
  // Here the tool's log is the data itself: the line table goes to standard output and is read
  // back for parsing.
  fs::path dump = fs::path(counters_) / "lines.txt";
  if (!RunTool({"llvm-dwarfdump", "--debug-line", debugImage.string()}, dump)) {
    error = "llvm-dwarfdump could not read the line table of " + debugImage.string() + ":\n" + ReadText(dump);
    return false;
  }
  std::ofstream out(tracefile, std::ios::binary | std::ios::trunc);
  // The image base from the debug image's header is handed to the parser along with the dump. The
  // flush brings out write errors that buffering would otherwise hide until the stream closes.
  if (!(out << FirmwareTracefile(ParseLineTableDump(ReadText(dump), parsed.layout->imageBase), blocks)) ||
      !out.flush()) {
    error = tracefile.string() + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::optional<CoverageSummary> CoverageCollection::Finish(const std::string &directory, const std::string &imagePath,
                                                          std::string &error) {
  // Counting stops first, and the blocks it returns choose the path below: none means the counts
  // are sought in the files of the gcov runtime, otherwise the blocks are mapped through the debug
  // image.
  BlockCounts blocks = StopFirmwareCoverage();
  std::error_code failure;
  // A directory that already exists is no error, so a second run can write to the same place.
  fs::create_directories(directory, failure);
  if (failure) {
    error = directory + ": cannot make the directory: " + failure.message();
    return std::nullopt;
  }
  fs::path tracefile = fs::path(directory) / "lcov.info";
  bool captured = blocks.empty() ? CaptureHostCounts(tracefile, error)
                                 : WriteFirmwareLines(blocks, imagePath, tracefile, error);
  if (!captured) return std::nullopt;
  fs::path log = fs::path(counters_) / "genhtml.log";
  // Needs the finished tracefile, and writes to the html directory that CoverageSummaryLine names.
  if (!RunTool({"genhtml", "--quiet", "--branch-coverage", "--demangle-cpp", "--output-directory",
                (fs::path(directory) / "html").string(), tracefile.string()},
               log)) {
    error = "genhtml could not make the coverage report:\n" + ReadText(log);
    return std::nullopt;
  }
  return Summarize(tracefile, error);
}

}  // namespace sbsim
