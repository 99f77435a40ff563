// Member and element paths and shortened values for messages about JSON documents.
#include "Report/JsonText.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace sbsim {
namespace {

bool PlainName(const std::string &key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// path and what follows it, made in one string: paths are made for every
// value a board file holds, not only for the messages about bad ones.
std::string Joined(const std::string &path, std::string_view a, std::string_view b, std::string_view c) {
  std::string joined;
  joined.reserve(path.size() + a.size() + b.size() + c.size());
  joined.append(path).append(a).append(b).append(c);
  return joined;
}

}  // namespace

std::string JsonMember(const std::string &path, const std::string &key) {
  return PlainName(key) ? Joined(path, ".", key, "") : Joined(path, "[", nlohmann::ordered_json(key).dump(), "]");
}

std::string JsonElement(const std::string &path, int64_t index) {
  char digits[24];
  char *end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  return Joined(path, "[", std::string_view(digits, static_cast<size_t>(end - digits)), "]");
}

std::string ShownJson(const nlohmann::ordered_json &value, size_t longest) {
  std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return text.size() <= longest ? text : text.substr(0, longest) + "...";
}

}  // namespace sbsim
