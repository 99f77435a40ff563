// Comparing a stored report with a new one.
#include "Report/ReportDiff.h"

#include "Report/JsonText.h"

#include <algorithm>

namespace sbsim {
namespace {

using Json = nlohmann::ordered_json;

std::string Shown(const Json &value) { return ShownJson(value, 100); }

// Walks both trees in step, with path naming the place reached so far. Each mismatch becomes one
// line through Add, which alone decides whether the line is kept or just counted.
class Differ {
 public:
  Differ(ReportDifferences &out, size_t limit) : out_(out), limit_(limit) {}

  // Descends only when both sides are objects or both are arrays. Otherwise the two values are
  // compared whole, so an object where an array was expected is one difference, not one for each
  // member.
  void Compare(const std::string &path, const Json &expected, const Json &found) {
    if (expected.is_object() && found.is_object()) {
      // Members are matched by key, so a different member order is no difference.
      for (const auto &[key, value] : expected.items()) {
        auto there = found.find(key);
        if (there == found.end()) {
          Add(JsonMember(path, key) + ": missing; expected " + Shown(value));
        } else {
          Compare(JsonMember(path, key), value, *there);
        }
      }
      for (const auto &[key, value] : found.items()) {
        if (!expected.contains(key)) {
          Add(JsonMember(path, key) + ": not in the stored report; found " + Shown(value));
        }
      }
    } else if (expected.is_array() && found.is_array()) {
      // With 3 elements expected and 5 found, 0 to 2 are compared and 3 and 4 are reported as
      // extra. Elements match by index, so one inserted at the front shifts all the later ones.
      size_t common = std::min(expected.size(), found.size());
      for (size_t i = 0; i < common; ++i) {
        Compare(JsonElement(path, static_cast<int64_t>(i)), expected[i], found[i]);
      }
      for (size_t i = common; i < expected.size(); ++i) {
        Add(JsonElement(path, static_cast<int64_t>(i)) + ": missing; expected " + Shown(expected[i]));
      }
      for (size_t i = common; i < found.size(); ++i) {
        Add(JsonElement(path, static_cast<int64_t>(i)) + ": not in the stored report; found " + Shown(found[i]));
      }
    } else if (expected != found) {
      Add(path + ": expected " + Shown(expected) + ", found " + Shown(found));
    }
  }

 private:
  void Add(std::string line) {
    // Past the limit the line is dropped but still counted, so total can exceed shown.size().
    if (out_.shown.size() < limit_) {
      out_.shown.push_back(std::move(line));
    }
    out_.total++;
  }

  ReportDifferences &out_;
  size_t limit_;
};

}  // namespace

ReportDifferences DiffReports(const Json &expected, const Json &found, size_t limit) {
  ReportDifferences differences;
  Differ(differences, limit).Compare("$", expected, found);
  return differences;
}

}  // namespace sbsim
