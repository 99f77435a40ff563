// JUnit XML results for CI systems: one test case per board run.
#pragma once
#include <string>
#include <vector>

namespace sbsim {

struct JUnitCase {
  std::string name;          // the board file, or "built-in board"
  double seconds = 0;        // host time the case took
  std::vector<std::string> failures;  // why the run failed; empty: it passed
  std::string error;         // the board could not be run at all (bad file or image)
};

std::string JUnitXml(const std::vector<JUnitCase> &cases);

}  // namespace sbsim
