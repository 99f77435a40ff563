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

extern char **environ;

namespace sbsim {
namespace fs = std::filesystem;

namespace {

std::string Percent(uint64_t hit, uint64_t total) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", total == 0 ? 0.0 : 100.0 * static_cast<double>(hit) / total);
  return text;
}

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
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char *> argv;
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::ofstream(log, std::ios::app) << args[0] << ": cannot be run: " << std::strerror(spawned) << "\n";
    return false;
  }
  int status = -1;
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

// Counts the lines and branches an lcov tracefile lists, and those it saw run:
// from the line records (DA:line,count) and the branch records
// (BRDA:line,block,branch,taken, "-" for a branch whose block never ran).
CoverageSummary SummarizeTracefile(const std::string &tracefileText) {
  CoverageSummary summary;
  std::istringstream lines(tracefileText);
  std::string line;
  while (std::getline(lines, line)) {
    std::string count = line.substr(line.rfind(',') + 1);
    bool hit = !count.empty() && count != "-" && count != "0";
    if (line.rfind("DA:", 0) == 0) {
      summary.lines++;
      summary.linesHit += hit;
    } else if (line.rfind("BRDA:", 0) == 0) {
      summary.branches++;
      summary.branchesHit += hit;
    }
  }
  return summary;
}

}  // namespace

std::string CoverageSummaryLine(const CoverageSummary &summary, const std::string &directory) {
  std::string line = "coverage: " + Percent(summary.linesHit, summary.lines) + " of " +
                     std::to_string(summary.lines) + " lines";
  if (summary.branches > 0) {
    line += ", " + Percent(summary.branchesHit, summary.branches) + " of " + std::to_string(summary.branches) +
            " branches";
  }
  return line + " (" + (fs::path(directory) / "html" / "index.html").string() + ")";
}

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
  setenv("GCOV_PREFIX_STRIP", "0", 1);
  StartFirmwareCoverage();
  return CoverageCollection(*counters);
}

CoverageCollection::CoverageCollection(CoverageCollection &&other) noexcept
    : counters_(std::move(other.counters_)) {
  other.counters_.clear();
}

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
  if (countFiles == 0) {
    error = "the image wrote no coverage counts: --coverage needs the coverage image "
            "(SbServiceProtocolDxeCoverage.so, built by gcc) or the firmware image";
    return false;
  }
  fs::path log = fs::path(counters_) / "lcov.log";
  if (!RunTool({"lcov", "--quiet", "--capture", "--rc", "lcov_branch_coverage=1", "--directory", counters_,
                "--output-file", tracefile.string()},
               log)) {
    error = "lcov could not read the coverage counts:\n" + ReadText(log);
    return false;
  }
  return true;
}

// The firmware image's blocks, mapped to lines through its debug image.
bool CoverageCollection::WriteFirmwareLines(const BlockCounts &blocks, const std::string &imagePath,
                                            const fs::path &tracefile, std::string &error) {
  fs::path debugImage = fs::path(imagePath).replace_extension(".debug.efi");
  std::string bytes = ReadText(debugImage);
  PeParseResult parsed = ParsePeImage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  if (!parsed.layout) {
    error = debugImage.string() + ": the debug image beside the firmware image cannot be read: " +
            (bytes.empty() ? std::string("missing") : parsed.error);
    return false;
  }
  fs::path dump = fs::path(counters_) / "lines.txt";
  if (!RunTool({"llvm-dwarfdump", "--debug-line", debugImage.string()}, dump)) {
    error = "llvm-dwarfdump could not read the line table of " + debugImage.string() + ":\n" + ReadText(dump);
    return false;
  }
  std::ofstream out(tracefile, std::ios::binary | std::ios::trunc);
  if (!(out << FirmwareTracefile(ParseLineTableDump(ReadText(dump), parsed.layout->imageBase), blocks)) ||
      !out.flush()) {
    error = tracefile.string() + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::optional<CoverageSummary> CoverageCollection::Finish(const std::string &directory, const std::string &imagePath,
                                                          std::string &error) {
  BlockCounts blocks = StopFirmwareCoverage();
  std::error_code failure;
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
  if (!RunTool({"genhtml", "--quiet", "--branch-coverage", "--demangle-cpp", "--output-directory",
                (fs::path(directory) / "html").string(), tracefile.string()},
               log)) {
    error = "genhtml could not make the coverage report:\n" + ReadText(log);
    return std::nullopt;
  }
  return SummarizeTracefile(ReadText(tracefile));
}

}  // namespace sbsim
