// The files a run writes: a failing write is an error naming the file, no two
// outputs and no output and input share a file, and a run that fails leaves
// the files of an earlier run as they were.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Command/Cli.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Calls the program's main function inside the test process, with string streams in place of
// standard output and error. The argv pointers refer to the strings in `args`, which outlive the
// call.
Result Sbsim(const std::vector<std::string> &args) {
  std::vector<const char *> argv{"sbsim"};
  for (const std::string &arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  int status = sbsim::SbsimMain(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

std::string Image() { return std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.so"; }

// A missing file and an empty one both read as "", so a check for content also proves that the
// file exists.
std::string Slurp(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class OutputFiles : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each has its own directory. mkdtemp writes the
  // chosen name over the X's, hence an array and not a pointer to a literal.
  OutputFiles() {
    char pattern[] = "/tmp/sbsim-outputs-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~OutputFiles() override { fs::remove_all(dir_); }
  std::string File(const std::string &name, const std::string &content) const {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is returned. An existing file of that name is overwritten.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(OutputFiles, AFailingWriteIsAnErrorThatNamesTheFile) {
  // On Linux /dev/full opens normally and fails each write with "no space left", so the error
  // arises in writing and not in opening.
  Result result = Sbsim({"--image", Image(), "--profile", "/dev/full"});
  EXPECT_EQ(2, result.status);
  EXPECT_NE(std::string::npos, result.err.find("/dev/full: cannot write the --profile file")) << result.err;

  // The report itself on a full standard output.
  std::string program = std::string(SB_IMAGE_DIR) + "/sbsim";
  // This needs a real process, since Sbsim() above collects the report in a string that cannot run
  // full. std::system returns a wait status, which holds an exit code only after a normal exit.
  int status = std::system((program + " > /dev/full 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(2, WEXITSTATUS(status));
}

TEST_F(OutputFiles, OutputsThatShareAFileWithEachOtherOrAnInputAreRefusedBeforeTheRun) {
  // A copy, so that a run which did write to its input would spoil this file and not the built
  // image other tests load.
  std::string image = File("image.so", Slurp(Image()));
  std::string board = File("board.json", R"j({ "script": [] })j");
  std::string vcd = (dir_ / "out.vcd").string();
  // Another spelling of the same path. Neither file exists yet, so the match has to come from the
  // paths themselves.
  std::string sameVcd = (dir_ / "." / "out.vcd").string();
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  // In the second case --junit comes first on the command line, yet the message names --profile
  // first: its order does not follow the arguments.
  for (const Case &c : std::vector<Case>{
           {{"--vcd", vcd, "--profile", sameVcd}, "named by both --vcd and --profile"},
           {{"--junit", vcd, "--profile", sameVcd}, "named by both --profile and --junit"},
           {{"--vcd", image}, "the --vcd file is an input of the run"},
           {{board, "--profile", board}, "the --profile file is an input of the run"},
       }) {
    std::vector<std::string> args{"--image", image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result result = Sbsim(args);
    EXPECT_EQ(2, result.status) << c.message;
    EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
    EXPECT_EQ("", result.out) << "nothing runs";
  }
  EXPECT_EQ(Slurp(Image()), Slurp(image));
  // Neither out.vcd nor a temporary file may appear: the refusal comes before any output is
  // created.
  EXPECT_EQ((std::vector<std::string>{"board.json", "image.so"}), Listing());
}

TEST_F(OutputFiles, AFailedRunLeavesEarlierFilesAndARunReplacesThemWhole) {
  std::string vcd = File("run.vcd", "earlier");
  std::string profile = File("run.json", "earlier");
  // The literal is split because \x7FE would read as one escape. The file starts with the ELF
  // magic but ends before a whole header, so it fails as an image.
  std::string notAnImage = File("broken.so", std::string("\x7F" "ELF", 4) + "cut short");
  EXPECT_EQ(2, Sbsim({"--image", notAnImage, "--vcd", vcd, "--profile", profile}).status);
  EXPECT_EQ("earlier", Slurp(vcd));
  EXPECT_EQ("earlier", Slurp(profile));

  EXPECT_EQ(0, Sbsim({"--image", Image(), "--vcd", vcd, "--profile", profile}).status);
  // rfind with position 0 matches only at the start, so 0 means the text begins with $version and
  // nothing of "earlier" precedes it.
  EXPECT_EQ(0u, Slurp(vcd).rfind("$version", 0)) << Slurp(vcd).substr(0, 40);
  EXPECT_EQ('{', Slurp(profile).at(0));
  // No temporary file is left beside them.
  EXPECT_EQ((std::vector<std::string>{"broken.so", "run.json", "run.vcd"}), Listing());
}

}  // namespace
