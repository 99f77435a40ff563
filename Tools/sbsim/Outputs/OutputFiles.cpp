// Checking and writing the files a run writes beside its report.
#include "Outputs/OutputFiles.h"

#include "Core/HostFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace sbsim {
namespace {

namespace fs = std::filesystem;

constexpr const char *kStandardOutput = "-";

// Whether a and b name one file: the same inode when both exist, else the same
// normalised path.
bool SameFile(const std::string &a, const std::string &b) {
  std::error_code error;
  if (fs::equivalent(a, b, error) && !error) {
    return true;
  }
  fs::path left = fs::weakly_canonical(a, error);
  if (error) {
    return false;
  }
  fs::path right = fs::weakly_canonical(b, error);
  return !error && left == right;
}

std::string Problem(const OutputFile &output, const char *what) {
  return output.path + ": cannot write the " + output.flag + " file: " + what + ": " + std::strerror(errno);
}

struct Pending {
  const OutputFile *output;
  std::string temporary;  // empty: written in place
};

// Writes one output: to a fresh temporary file beside a regular (or absent)
// target, or straight into a target that is a device or a pipe.
std::optional<std::string> WriteOne(const OutputFile &output, Pending &pending) {
  struct stat target {};
  int fd = -1;
  if (stat(output.path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
    if ((fd = open(output.path.c_str(), O_WRONLY | O_CLOEXEC)) < 0) {
      return Problem(output, "open");
    }
  } else {
    fs::path path(output.path);
    fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temporary = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    if ((fd = mkstemp(temporary.data())) < 0) {
      return Problem(output, "create a temporary file beside it");
    }
    pending.temporary = temporary;
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // as the file would be made without the temporary name
  }
  bool written = WriteAll(fd, output.content);
  int saved = errno;
  if (close(fd) != 0 && written) {
    return Problem(output, "close");
  }
  errno = saved;
  if (!written) {
    return Problem(output, "write");
  }
  return std::nullopt;
}

// Why the output cannot be written at all: it is a directory, or it (when it
// is no regular file) or the directory it will be made in is not writable.
std::optional<std::string> UnwritableProblem(const OutputFile &output) {
  fs::path path(output.path);
  std::string directory = path.has_parent_path() ? path.parent_path().string() : ".";
  struct stat target {};
  bool exists = stat(output.path.c_str(), &target) == 0;
  if (exists && S_ISDIR(target.st_mode)) {
    errno = EISDIR;
    return Problem(output, "open");
  }
  const std::string &written = exists && !S_ISREG(target.st_mode) ? output.path : directory;
  if (access(written.c_str(), W_OK) != 0) {
    return Problem(output, "open");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> OutputPathProblem(const std::vector<OutputFile> &outputs,
                                             const std::vector<std::string> &inputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].path == kStandardOutput) {
      continue;
    }
    if (auto problem = UnwritableProblem(outputs[i])) {
      return problem;
    }
    for (const std::string &input : inputs) {
      if (SameFile(outputs[i].path, input)) {
        return outputs[i].path + ": the " + outputs[i].flag + " file is an input of the run; it would be overwritten";
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (outputs[j].path != kStandardOutput && SameFile(outputs[i].path, outputs[j].path)) {
        return outputs[i].path + ": named by both " + outputs[j].flag + " and " + outputs[i].flag;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> WriteOutputFiles(const std::vector<OutputFile> &outputs, std::ostream &out) {
  std::vector<Pending> pending;
  std::optional<std::string> problem;
  for (const OutputFile &output : outputs) {
    if (output.path == kStandardOutput) {
      out << output.content;
      continue;
    }
    pending.push_back({&output, {}});
    if ((problem = WriteOne(output, pending.back()))) {
      break;
    }
  }
  for (const Pending &file : pending) {
    if (file.temporary.empty()) {
      continue;
    }
    if (!problem && std::rename(file.temporary.c_str(), file.output->path.c_str()) != 0) {
      problem = Problem(*file.output, "rename into place");
    }
    if (problem) {
      unlink(file.temporary.c_str());
    }
  }
  return problem;
}

}  // namespace sbsim
