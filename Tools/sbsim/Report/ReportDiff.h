// The differences between a stored report and a new one, for
// `--expect-report`: each a path and what differs there, in document order.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sbsim {

struct ReportDifferences {
  std::vector<std::string> shown;  // at most the limit asked for
  size_t total = 0;
};

ReportDifferences DiffReports(const nlohmann::ordered_json &expected, const nlohmann::ordered_json &found,
                              size_t limit);

}  // namespace sbsim
