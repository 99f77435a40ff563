// Reading plain JSON straight into the library's trees, declining the rest.
#include "BoardFiles/PlainJson.h"

#include <cstdint>
#include <utility>

namespace sbsim::plainjson {

// The first 16 keys are compared one by one; from the 17th on only the hash set is asked. The
// views point into the object's text, which must stay in place meanwhile.
bool KeysSeen::Add(std::string_view key) {
  if (count_ < kListed) {
    for (size_t i = 0; i < count_; i++) {
      if (listed_[i] == key) return false;
    }
    listed_[count_++] = key;
    // Filling the last slot copies all 16 keys into the set at once. Without that, a 17th key
    // equal to a listed one would pass as new, since the list is not searched again.
    if (count_ == kListed) hashed_.insert(listed_.begin(), listed_.end());
    return true;
  }
  return hashed_.insert(key).second;
}

void Reader::Space() {
  while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) at_++;
}

bool Reader::Take(char c) {
  if (at_ == end_ || *at_ != c) return false;
  at_++;
  return true;
}

bool Reader::Open() {
  Space();
  return Take('{');
}

// Clearing first_ on the first call decides whether a comma is due: none before the first member,
// one before each later one. So {,"a":1} and {"a":1,} both fail in Key, with ended false.
bool Reader::NextKey(std::string_view &key, bool &ended) {
  Space();
  bool first = std::exchange(first_, false);
  if (Take('}')) {
    Space();
    // Only white space may follow the closing brace: {} x leaves ended false.
    ended = at_ == end_;
    return false;
  }
  ended = false;
  if (!first && !Take(',')) return false;
  Space();
  if (!Key(key) || !topKeys_.Add(key)) return false;
  Space();
  return Take(':');
}

// A string of printable ASCII (DEL included) without escapes, as the text
// holds it.
bool Reader::Key(std::string_view &key) {
  if (!Take('"')) return false;
  const char *start = at_;
  for (; at_ < end_; at_++) {
    auto c = static_cast<unsigned char>(*at_);
    if (c == '"') {
      key = std::string_view(start, static_cast<size_t>(at_ - start));
      at_++;
      return true;
    }
    if (c < 0x20 || c >= 0x80 || c == '\\') return false;
  }
  return false;
}

bool Reader::Word(std::string_view word) {
  if (static_cast<size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
  at_ += word.size();
  return true;
}

// A whole number as the library reads it: unsigned when it has no sign,
// signed when it has one; declined when it does not fit 64 bits, has a
// fraction or an exponent, or is not JSON (a leading zero, say).
bool Reader::Number(Json &value) {
  bool negative = Take('-');
  auto digit = [&] { return at_ < end_ && *at_ >= '0' && *at_ <= '9'; };
  if (!digit()) return false;
  uint64_t magnitude = 0;
  if (*at_ == '0') {
    at_++;
    if (digit()) return false;
  } else {
    while (digit()) {
      auto d = static_cast<uint64_t>(*at_ - '0');
      // Tested before multiplying so that the product cannot wrap: after 1844674407370955161 a
      // digit 5 still fits (UINT64_MAX), a 6 is declined.
      if (magnitude > (UINT64_MAX - d) / 10) return false;
      magnitude = magnitude * 10 + d;
      at_++;
    }
  }
  if (at_ < end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
  if (!negative) {
    value = Json(static_cast<Json::number_unsigned_t>(magnitude));
    return true;
  }
  constexpr uint64_t kMostNegative = uint64_t{1} << 63;
  if (magnitude > kMostNegative) return false;
  // Unsigned subtraction wraps to the two's complement: a magnitude of 2^63 gives 2^63 again,
  // which the cast turns into INT64_MIN without negating a signed value.
  value = Json(static_cast<Json::number_integer_t>(0 - magnitude));
  return true;
}

// depth is that of the container holding the value: Value passes 1 for the document, so an array
// in a member is at depth 2.
bool Reader::ValueAt(Json &value, size_t depth) {
  Space();
  if (at_ == end_) return false;
  switch (*at_) {
    case '{': return ObjectAt(value, depth + 1);
    case '[': return ArrayAt(value, depth + 1);
    case '"': {
      std::string_view text;
      if (!Key(text)) return false;
      value = Json(std::string(text));
      return true;
    }
    case 't': value = Json(true); return Word("true");
    case 'f': value = Json(false); return Word("false");
    case 'n': value = Json(nullptr); return Word("null");
    default: return Number(value);
  }
}

bool Reader::ObjectAt(Json &value, size_t depth) {
  if (depth > kPlainJsonNesting) return false;
  at_++;
  value = Json::object();
  auto &members = value.get_ref<Json::object_t &>();
  KeysSeen keys;
  Space();
  if (Take('}')) return true;
  do {
    Space();
    std::string_view key;
    if (!Key(key) || !keys.Add(key)) return false;
    Space();
    if (!Take(':')) return false;
    Json member;
    if (!ValueAt(member, depth)) return false;
    // Appending straight to the object's vector skips the key search ordered_map does on
    // insertion; keys has ruled out a repeat already.
    members.emplace_back(std::string(key), std::move(member));
    Space();
  } while (Take(','));
  return Take('}');
}

bool Reader::ArrayAt(Json &value, size_t depth) {
  if (depth > kPlainJsonNesting) return false;
  at_++;
  value = Json::array();
  auto &elements = value.get_ref<Json::array_t &>();
  Space();
  if (Take(']')) return true;
  // After a comma ValueAt must find a value, so [1,] fails: the bracket reaches Number, which
  // wants a digit.
  do {
    Json element;
    if (!ValueAt(element, depth)) return false;
    elements.push_back(std::move(element));
    Space();
  } while (Take(','));
  return Take(']');
}

}  // namespace sbsim::plainjson
