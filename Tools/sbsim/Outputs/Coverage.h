// Coverage of the driver's source over every boot of one sbsim run, as one lcov
// tracefile and an HTML report (genhtml) with a summary line. The host image's
// coverage build (gcov counters) writes its counts each time a boot unloads its
// copy, merged below a private directory and read by lcov; the firmware image's
// emulated processor counts the blocks it runs, mapped to lines through the
// debug image beside it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "FirmwareImage/FirmwareCoverage.h"

namespace sbsim {

// The totals of a tracefile as `lcov --summary` gives them: each rate as lcov
// writes it, and the number of lines or branches it is of.
struct CoverageSummary {
  std::string linesRate;  // "81.2%"
  uint64_t lines = 0;
  std::string branchesRate;  // empty: the tracefile has no branch records
  uint64_t branches = 0;
};

// "coverage: 81.2% of 640 lines, 55.0% of 220 branches (DIR/html/index.html)"; a
// tracefile without branch records (the firmware image's) gives lines only.
std::string CoverageSummaryLine(const CoverageSummary &summary, const std::string &directory);

class CoverageCollection {
 public:
  // Starts collecting into a new private directory; every coverage image
  // unloaded from now on writes its counts there. Nothing when it cannot be
  // made (error says why).
  static std::optional<CoverageCollection> Start(std::string &error);
  CoverageCollection(CoverageCollection &&other) noexcept;
  CoverageCollection &operator=(CoverageCollection &&) = delete;
  ~CoverageCollection();

  // Once every boot's image is unloaded: writes DIR/lcov.info (one record a
  // source file) and DIR/html and returns lcov's totals of it; nothing when no
  // counts were written (the image has no counters) or lcov failed (error
  // says why).
  std::optional<CoverageSummary> Finish(const std::string &directory, const std::string &imagePath,
                                        std::string &error);

 private:
  bool CaptureHostCounts(const std::filesystem::path &tracefile, std::string &error);
  std::optional<CoverageSummary> Summarize(const std::filesystem::path &tracefile, std::string &error);
  bool WriteFirmwareLines(const BlockCounts &blocks, const std::string &imagePath,
                          const std::filesystem::path &tracefile, std::string &error);

  explicit CoverageCollection(std::string counters) : counters_(std::move(counters)) {}
  std::string counters_;  // the private directory, empty once moved from
};

}  // namespace sbsim
