// JSON in messages: the path of a member or an element ($.a.b, $.a["x y"], $.a[2])
// and a value as a message shows it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sbsim {

// path.key for a key that is a plain name (letters, digits, '_'), else path["key"].
std::string JsonMember(const std::string &path, const std::string &key);
std::string JsonElement(const std::string &path, int64_t index);

// The value as compact JSON, cut to longest characters and "..." when it is longer.
std::string ShownJson(const nlohmann::ordered_json &value, size_t longest);

}  // namespace sbsim
