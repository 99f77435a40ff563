// The files a run writes beside its report (--vcd, --profile). They are
// checked before the run: none may name the image or the board file, and no two
// the same file. Each is written under a temporary name in the target's
// directory, every write checked, and all are renamed over their targets only
// once every one is complete, so that a failed run leaves the files of an
// earlier one as they were. A target that exists and is no regular file (a
// device, a pipe) is written in place; "-" is standard output.
#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sbsim {

struct OutputFile {
  std::string flag;  // "--vcd"
  // The file; "-" for standard output.
  std::string path;
  std::string content;
};

// Why these outputs cannot be written by a run whose inputs are these files
// (the image, the board file), or nothing.
std::optional<std::string> OutputPathProblem(const std::vector<OutputFile> &outputs,
                                             const std::vector<std::string> &inputs);

// Writes every output ("-" to out); on a failure, the problem naming the file
// (nothing of any output is renamed into place then).
std::optional<std::string> WriteOutputFiles(const std::vector<OutputFile> &outputs, std::ostream &out);

}  // namespace sbsim
