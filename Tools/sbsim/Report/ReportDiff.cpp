#include "Report/ReportDiff.h"

#include <algorithm>
#include <cctype>

namespace sbsim {
namespace {

using Json = nlohmann::ordered_json;

std::string Shown(const Json &value) {
  constexpr size_t kLongest = 100;
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return text.size() <= kLongest ? text : text.substr(0, kLongest) + "...";
}

std::string Member(const std::string &path, const std::string &key) {
  bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
  return plain ? path + "." + key : path + "[" + Json(key).dump() + "]";
}

class Differ {
 public:
  Differ(ReportDifferences &out, size_t limit) : out_(out), limit_(limit) {}

  void Compare(const std::string &path, const Json &expected, const Json &found) {
    if (expected.is_object() && found.is_object()) {
      for (const auto &[key, value] : expected.items()) {
        auto there = found.find(key);
        if (there == found.end()) {
          Add(Member(path, key) + ": missing; expected " + Shown(value));
        } else {
          Compare(Member(path, key), value, *there);
        }
      }
      for (const auto &[key, value] : found.items()) {
        if (!expected.contains(key)) {
          Add(Member(path, key) + ": not in the stored report; found " + Shown(value));
        }
      }
    } else if (expected.is_array() && found.is_array()) {
      size_t common = std::min(expected.size(), found.size());
      for (size_t i = 0; i < common; ++i) {
        Compare(path + "[" + std::to_string(i) + "]", expected[i], found[i]);
      }
      for (size_t i = common; i < expected.size(); ++i) {
        Add(path + "[" + std::to_string(i) + "]: missing; expected " + Shown(expected[i]));
      }
      for (size_t i = common; i < found.size(); ++i) {
        Add(path + "[" + std::to_string(i) + "]: not in the stored report; found " + Shown(found[i]));
      }
    } else if (expected != found) {
      Add(path + ": expected " + Shown(expected) + ", found " + Shown(found));
    }
  }

 private:
  void Add(std::string line) {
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
