// simdjson's document turned into the JSON library's trees, member by member.
#include "BoardFiles/FastJson.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <simdjson.h>

namespace sbsim {
namespace {

using Json = nlohmann::ordered_json;
using Element = simdjson::dom::element;

// The keys of one object: a few compared in turn, many through a hash set as
// well, so that an object of many keys is read in linear time.
class KeysSeen {
 public:
  // False when the object had the key already.
  bool Add(std::string_view key) {
    if (listed_.size() < kListed) {
      for (std::string_view seen : listed_) {
        if (seen == key) return false;
      }
      listed_.push_back(key);
      if (listed_.size() == kListed) hashed_.insert(listed_.begin(), listed_.end());
      return true;
    }
    return hashed_.insert(key).second;
  }

 private:
  static constexpr size_t kListed = 16;
  std::vector<std::string_view> listed_;
  std::unordered_set<std::string_view> hashed_;
};

// The library's tree for element, nothing where it declines; depth counts the
// document as 1.
std::optional<Json> Tree(Element element, size_t depth);

std::optional<Json> ObjectTree(simdjson::dom::object object, size_t depth) {
  Json tree = Json::object();
  auto &members = tree.get_ref<Json::object_t &>();
  KeysSeen keys;
  for (auto [key, value] : object) {
    std::optional<Json> member;
    if (!keys.Add(key) || !(member = Tree(value, depth + 1))) return std::nullopt;
    members.emplace_back(std::string(key), std::move(*member));
  }
  return tree;
}

std::optional<Json> ArrayTree(simdjson::dom::array array, size_t depth) {
  Json tree = Json::array();
  auto &elements = tree.get_ref<Json::array_t &>();
  for (Element value : array) {
    std::optional<Json> element = Tree(value, depth + 1);
    if (!element) return std::nullopt;
    elements.push_back(std::move(*element));
  }
  return tree;
}

std::optional<Json> Tree(Element element, size_t depth) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::OBJECT: return depth <= kFastJsonNesting ? ObjectTree(element.get_object(), depth) : std::nullopt;
    case Type::ARRAY: return depth <= kFastJsonNesting ? ArrayTree(element.get_array(), depth) : std::nullopt;
    case Type::INT64: {
      // The library reads a whole number without a sign as unsigned.
      int64_t value = element.get_int64();
      return value < 0 ? Json(value) : Json(static_cast<uint64_t>(value));
    }
    case Type::UINT64: return Json(static_cast<uint64_t>(element.get_uint64()));
    case Type::DOUBLE: return Json(static_cast<double>(element.get_double()));
    case Type::STRING: return Json(std::string(std::string_view(element.get_string())));
    case Type::BOOL: return Json(static_cast<bool>(element.get_bool()));
    case Type::NULL_VALUE: return Json(nullptr);
  }
  return std::nullopt;
}

}  // namespace

bool ReadFastMembers(std::string_view text, const FastJsonMember &member) {
  if (text.find("-0") != std::string_view::npos) return false;
  // One parser a thread, its buffers kept for the next board.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::object document;
  if (parser.parse(text.data(), text.size()).get_object().get(document) != simdjson::SUCCESS) return false;
  KeysSeen keys;
  for (auto [key, value] : document) {
    std::optional<Json> tree;
    if (!keys.Add(key) || !(tree = Tree(value, 2))) return false;
    member(std::string(key), *tree);
  }
  return true;
}

}  // namespace sbsim
