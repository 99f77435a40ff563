// sbsim run --coverage on both images: the counts of every boot become one lcov
// tracefile, summed up as lcov sums it; what a board's script never calls stays
// uncovered; and the host image's coverage build and the shipped firmware image
// reach the same lines of the driver's own files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "BoardFiles/BoardFile.h"
#include "Command/Cli.h"
#include "FirmwareImage/PeImage.h"

namespace {

namespace fs = std::filesystem;

// Hit counts by file and line, from a tracefile's DA records.
using LineCounts = std::map<std::string, std::map<int, long>>;

LineCounts ReadTracefile(const fs::path &path) {
  LineCounts counts;
  std::ifstream in(path);
  std::string line, file;
  while (std::getline(in, line)) {
    if (line.rfind("SF:", 0) == 0) file = line.substr(3);
    if (line.rfind("DA:", 0) == 0) {
      int number = std::atoi(line.c_str() + 3);
      counts[file][number] = std::atol(line.c_str() + line.find(',') + 1);
    }
  }
  return counts;
}

struct Image {
  const char *name;
  const char *file;
};
const Image kImages[] = {{"host", "SbServiceProtocolDxeCoverage.so"}, {"firmware", "SbServiceProtocolDxe.efi"}};

class CoverageRun {
 public:
  CoverageRun() : directory_(fs::temp_directory_path() / ("sbsim-coverage-test-" + std::to_string(getpid()))) {
    fs::create_directories(directory_);
  }
  ~CoverageRun() { fs::remove_all(directory_); }

  // Runs the built-in board with this script (or its own) under --coverage and
  // returns the tracefile's counts.
  const fs::path &directory() const { return directory_; }

  LineCounts Run(const Image &image, const std::string &name, const nlohmann::json *script = nullptr) {
    nlohmann::json board = nlohmann::json::parse(sbsim::BuiltinBoardText());
    if (script != nullptr) board["script"] = *script;
    fs::path boardFile = directory_ / (name + ".json");
    std::ofstream(boardFile) << board.dump();
    fs::path output = directory_ / (name + "-" + image.name);
    std::string imagePath = std::string(SB_IMAGE_DIR) + "/" + image.file;
    const char *argv[] = {"sbsim", "run", boardFile.c_str(), "--image", imagePath.c_str(), "--coverage", output.c_str()};
    std::ostringstream out, err;
    EXPECT_EQ(0, sbsim::SbsimMain(7, argv, out, err)) << err.str();
    EXPECT_EQ(0u, err.str().rfind("coverage: ", 0)) << err.str();
    EXPECT_TRUE(fs::exists(output / "html" / "index.html")) << image.name;
    return ReadTracefile(output / "lcov.info");
  }

 private:
  fs::path directory_;
};

const std::string kGpioServices = std::string(SB_SOURCE_DIR) +
                                  "/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/GpioServices.cpp";

// The body of GetGpio: the lines before SetGpio's definition.
bool GetGpioRan(const LineCounts &counts) {
  std::ifstream in(kGpioServices);
  std::string text;
  int setGpioLine = 0;
  for (int number = 1; std::getline(in, text) && setGpioLine == 0; ++number) {
    if (text.find("SetGpio(") != std::string::npos) setGpioLine = number;
  }
  bool ran = false;
  for (const auto &[number, count] : counts.at(kGpioServices)) {
    if (number < setGpioLine) ran = ran || count > 0;
  }
  return ran;
}

TEST(Coverage, WhatTheScriptNeverCallsStaysUncoveredOnBothImages) {
  const nlohmann::json withGpio = nlohmann::json::array(
      {{{"call", "GetGpio"}, {"pin", {{"socket", 0}, {"die", 0}, {"pin", 5}}}}});
  const nlohmann::json without = nlohmann::json::array({{{"call", "GetRevision"}}});
  CoverageRun run;
  for (const Image &image : kImages) {
    EXPECT_FALSE(GetGpioRan(run.Run(image, "without", &without))) << image.name;
    EXPECT_TRUE(GetGpioRan(run.Run(image, "with", &withGpio))) << image.name;
  }
}

// The host image's coverage build is unoptimised; the firmware image is the
// shipped, optimised code, whose line table can give a line's instructions to
// another line (inlined copies, merged tails, folded tests) or keep a line only
// in an out-of-line copy that never runs. Over the lines both images have code
// for, nine in ten at least must agree; the test prints those that do not.
TEST(Coverage, BothImagesReachTheSameLinesOfTheDriver) {
  CoverageRun run;
  LineCounts host = run.Run(kImages[0], "builtin");
  LineCounts firmware = run.Run(kImages[1], "builtin");
  const std::string driver = "/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/";
  size_t compared = 0, agreed = 0;
  std::string differing;
  for (const auto &[file, hostLines] : host) {
    if (file.find(driver) == std::string::npos) continue;
    for (const auto &[number, hostCount] : hostLines) {
      auto firmwareLine = firmware[file].find(number);
      if (firmwareLine == firmware[file].end()) continue;  // no code of its own in the optimised image
      compared++;
      if ((hostCount > 0) == (firmwareLine->second > 0)) {
        agreed++;
      } else {
        differing += "  " + fs::path(file).filename().string() + ":" + std::to_string(number) + " host " +
                     std::to_string(hostCount) + ", firmware " + std::to_string(firmwareLine->second) + "\n";
      }
    }
  }
  std::cout << agreed << " of " << compared << " lines agree; the others:\n" << differing;
  ASSERT_GT(compared, 100u);
  EXPECT_GE(agreed * 100, compared * 90) << differing;
}

// What `lcov --summary` says of a tracefile, as sbsim's summary line would put it.
std::string LcovSummaryLine(const fs::path &tracefile, const fs::path &directory) {
  std::string command = "lcov --summary '" + tracefile.string() + "' --rc lcov_branch_coverage=1 2>&1";
  std::string output;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
    pclose(pipe);
  }
  std::smatch lines, branches;
  if (!std::regex_search(output, lines, std::regex(R"(lines\.+: (\S+) \(\d+ of (\d+) lines\))"))) return output;
  std::string line = "coverage: " + lines.str(1) + " of " + lines.str(2) + " lines";
  if (std::regex_search(output, branches, std::regex(R"(branches\.+: (\S+) \(\d+ of (\d+) branches\))"))) {
    line += ", " + branches.str(1) + " of " + branches.str(2) + " branches";
  }
  return line + " (" + (directory / "html" / "index.html").string() + ")";
}

// The example boards under --coverage: the tracefile holds one record a source
// file, and the summary line is lcov's own summary of it, on the error stream
// whether the reports are text or JSON.
TEST(Coverage, TheSummaryIsLcovsSummaryOfTheTracefileOnBothImages) {
  CoverageRun run;
  const std::string examples = std::string(SB_SOURCE_DIR) + "/docs/examples";
  for (const Image &image : kImages) {
    SCOPED_TRACE(image.name);
    const bool json = std::string(image.name) == "host";
    fs::path output = run.directory() / (std::string("examples-") + image.name);
    std::string imagePath = std::string(SB_IMAGE_DIR) + "/" + image.file;
    const char *argv[] = {"sbsim",         "run",        examples.c_str(), "--jobs", "2", "--image",
                          imagePath.c_str(), "--coverage", output.c_str(),  "--json"};
    std::ostringstream out, err;
    ASSERT_EQ(0, sbsim::SbsimMain(json ? 10 : 9, argv, out, err)) << err.str();

    std::ifstream in(output / "lcov.info");
    std::map<std::string, int> records;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("SF:", 0) == 0) records[line.substr(3)]++;
    }
    ASSERT_FALSE(records.empty());
    for (const auto &[file, count] : records) EXPECT_EQ(1, count) << file;

    EXPECT_EQ(LcovSummaryLine(output / "lcov.info", output) + "\n", err.str());
    EXPECT_EQ(std::string::npos, out.str().find("coverage: "));
  }
}

std::string ReadBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The line table is the debug image's; it describes the shipped image only if
// the two lay out the same code at the same offsets.
TEST(Coverage, TheDebugImageHoldsTheShippedImagesCodeAtTheSameOffsets) {
  std::string shipped = ReadBytes(std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.efi");
  std::string debug = ReadBytes(std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.debug.efi");
  auto layout = [](const std::string &bytes) {
    return sbsim::ParsePeImage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()).layout;
  };
  auto shippedLayout = layout(shipped), debugLayout = layout(debug);
  ASSERT_TRUE(shippedLayout && debugLayout);
  EXPECT_EQ(shippedLayout->imageBase, debugLayout->imageBase);
  ASSERT_LT(shippedLayout->sections.size(), debugLayout->sections.size());
  for (size_t i = 0; i < shippedLayout->sections.size(); ++i) {
    const sbsim::PeSection &ours = shippedLayout->sections[i], &theirs = debugLayout->sections[i];
    EXPECT_EQ(ours.name, theirs.name);
    EXPECT_EQ(ours.rva, theirs.rva) << ours.name;
    if (!ours.Executable()) continue;
    EXPECT_EQ(shipped.substr(ours.fileOffset, ours.fileSize), debug.substr(theirs.fileOffset, theirs.fileSize))
        << ours.name;
  }
}

}  // namespace
