// Running the sbsim command in-process, and the temporary files its tests use.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Command/Cli.h"

namespace sbtest {

// Holds what one in-process run gave back: the value SbsimMain returned and the two streams,
// captured apart.
struct Result {
  int status;
  std::string out;
  std::string err;
};

inline std::string HostImage() { return std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.so"; }

// Runs the command in-process, with input as its standard input; a run gets
// the host image of the build.
inline Result Sbsim(std::vector<std::string> args, bool withImage = true, const std::string &input = {}) {
  std::vector<std::string> all{"sbsim"};
  all.insert(all.end(), args.begin(), args.end());
  // Empty args count as a run, and testing that first keeps args[0] from being read. Only the
  // first argument decides, so {"--strict"} still gets the image.
  bool runs = args.empty() || (args[0] != "board" && args[0] != "check" && args[0] != "help" && args[0] != "--help" &&
                               args[0] != "--version");
  if (withImage && runs) {
    all.push_back("--image");
    all.push_back(HostImage());
  }
  // These pointers borrow from the strings in all, which must not change until SbsimMain returns.
  std::vector<const char *> argv;
  for (const std::string &arg : all) argv.push_back(arg.c_str());
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = sbsim::SbsimMain(static_cast<int>(argv.size()), argv.data(), in, out, err);
  return {status, out.str(), err.str()};
}

class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/sbsim-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // A copy's destructor would remove the directory while the original still uses it.
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string File(const std::string &name, const std::string &content = {}) const {
    std::string path = path_ + "/" + name;
    // Empty content creates no file; the caller just gets a path.
    if (!content.empty()) std::ofstream(path) << content;
    return path;
  }

 private:
  std::string path_;
};

inline std::string Slurp(const std::string &path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace sbtest
