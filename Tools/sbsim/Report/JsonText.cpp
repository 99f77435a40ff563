// Member and element paths and shortened values for messages about JSON documents.
#include "Report/JsonText.h"

#include <algorithm>

namespace sbsim {
namespace {

bool PlainName(const std::string &key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

std::string JsonMember(const std::string &path, const std::string &key) {
  return PlainName(key) ? path + "." + key : path + "[" + nlohmann::ordered_json(key).dump() + "]";
}

std::string JsonElement(const std::string &path, int64_t index) { return path + "[" + std::to_string(index) + "]"; }

std::string ShownJson(const nlohmann::ordered_json &value, size_t longest) {
  std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return text.size() <= longest ? text : text.substr(0, longest) + "...";
}

}  // namespace sbsim
