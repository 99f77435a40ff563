// simdjson's document read as the JSON library's trees are.
#include "BoardFiles/FastJson.h"

#include <unordered_set>
#include <vector>

namespace sbsim {
namespace {

using Json = nlohmann::ordered_json;
using Element = simdjson::dom::element;

// The keys of one object: a few compared in turn, many through a hash set as
// well, so that an object of many keys is checked in linear time.
class KeysSeen {
 public:
  // False when the object had the key already.
  bool Add(std::string_view key) {
    if (count_ < kListed) {
      for (size_t i = 0; i < count_; i++) {
        if (listed_[i] == key) return false;
      }
      listed_[count_++] = key;
      if (count_ == kListed) hashed_.emplace(listed_, listed_ + kListed);
      return true;
    }
    return hashed_->insert(key).second;
  }

 private:
  static constexpr size_t kListed = 16;
  std::string_view listed_[kListed];
  size_t count_ = 0;
  std::optional<std::unordered_set<std::string_view>> hashed_;  // made for an object of many keys only
};

// Whether the library reads element as simdjson does: no object repeats a key,
// and nothing nests deeper than kFastJsonNesting (depth counts the document as 1).
bool ReadAlike(Element element, size_t depth) {
  using Type = simdjson::dom::element_type;
  if (element.type() == Type::OBJECT) {
    if (depth > kFastJsonNesting) return false;
    KeysSeen keys;
    for (auto [key, value] : simdjson::dom::object(element.get_object().value_unsafe())) {
      if (!keys.Add(key) || !ReadAlike(value, depth + 1)) return false;
    }
  } else if (element.type() == Type::ARRAY) {
    if (depth > kFastJsonNesting) return false;
    for (Element value : simdjson::dom::array(element.get_array().value_unsafe())) {
      if (!ReadAlike(value, depth + 1)) return false;
    }
  }
  return true;
}

}  // namespace

template <>
uint64_t FastValue::get<uint64_t>() const {
  return Type() == Kind::UINT64 ? element_.get_uint64().value_unsafe()
                                : static_cast<uint64_t>(element_.get_int64().value_unsafe());
}

template <>
int64_t FastValue::get<int64_t>() const {
  return Type() == Kind::INT64 ? element_.get_int64().value_unsafe()
                               : static_cast<int64_t>(element_.get_uint64().value_unsafe());
}

template <>
double FastValue::get<double>() const {
  return element_.get_double().value_unsafe();
}

template <>
bool FastValue::get<bool>() const {
  return element_.get_bool().value_unsafe();
}

template <>
std::string FastValue::get<std::string>() const {
  return std::string(element_.get_string().value_unsafe());
}

size_t FastValue::size() const {
  if (is_object()) return element_.get_object().value_unsafe().size();
  if (is_array()) return element_.get_array().value_unsafe().size();
  return is_null() ? 0 : 1;
}

bool FastValue::contains(std::string_view key) const {
  return is_object() && element_.get_object().value_unsafe().at_key(key).error() == simdjson::SUCCESS;
}

FastValue FastValue::operator[](std::string_view key) const {
  return FastValue(element_.get_object().value_unsafe().at_key(key).value_unsafe());
}

// Of any other value, none (the rows ask only objects and arrays).
FastMembers FastValue::items() const {
  if (!is_object()) return FastMembers();
  simdjson::dom::object object = element_.get_object().value_unsafe();
  return FastMembers(object.begin(), object.end());
}

FastElements FastValue::Elements() const {
  if (!is_array()) return FastElements();
  simdjson::dom::array array = element_.get_array().value_unsafe();
  return FastElements(array.begin(), array.end());
}

// Built through the questions the board file's rows ask, so that comparing
// trees checks those answers.
Json FastValue::Tree() const {
  if (is_object()) {
    Json tree = Json::object();
    auto &members = tree.get_ref<Json::object_t &>();
    for (const auto &[key, value] : items()) members.emplace_back(key, value.Tree());
    return tree;
  }
  if (is_array()) {
    Json tree = Json::array();
    auto &elements = tree.get_ref<Json::array_t &>();
    for (const FastValue &value : Elements()) elements.push_back(value.Tree());
    return tree;
  }
  if (is_number_unsigned()) return Json(get<uint64_t>());
  if (is_number_integer()) return Json(get<int64_t>());
  if (is_number_float()) return Json(get<double>());
  if (is_string()) return Json(get<std::string>());
  if (is_boolean()) return Json(get<bool>());
  return Json(nullptr);
}

std::optional<FastValue> ReadFastDocument(std::string_view text) {
  if (text.find("-0") != std::string_view::npos) return std::nullopt;
  // One parser a thread, its buffers kept for the next board.
  thread_local simdjson::dom::parser parser;
  Element document;
  if (parser.parse(text.data(), text.size()).get(document) != simdjson::SUCCESS ||
      document.type() != simdjson::dom::element_type::OBJECT || !ReadAlike(document, 1)) {
    return std::nullopt;
  }
  return FastValue(document);
}

}  // namespace sbsim
