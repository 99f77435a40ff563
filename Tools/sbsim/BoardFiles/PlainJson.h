// A quick reader of the plain JSON that board files are written in: an object
// whose strings are printable ASCII without escapes and whose numbers are
// whole. It hands on the object's members one at a time, each value the tree
// the JSON library would build for it. Whatever it does not take it declines
// at once, and the caller reads that text the library's way: escapes, bytes
// beyond ASCII, fractions and exponents, numbers beyond 64 bits, a repeated
// key, deep nesting, and anything that is not JSON.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace sbsim {

// How deep the reader nests objects and arrays, the document counted; a text
// nested deeper is declined.
inline constexpr size_t kPlainJsonNesting = 32;

// Calls member(key, value) for each member of the document, in order, as its
// value ends; false, with members perhaps handed on already, when the text is
// not a plain JSON object. What member throws is passed on.
template <typename Member>
bool ReadPlainMembers(std::string_view text, Member &&member);

namespace plainjson {

using Json = nlohmann::ordered_json;

// The keys of one object, as its text gives them: a few in a list, many in a
// hash set as well, so that an object of many keys is read in linear time.
class KeysSeen {
 public:
  // False when the object had the key already.
  bool Add(std::string_view key);

 private:
  static constexpr size_t kListed = 16;
  std::array<std::string_view, kListed> listed_;
  size_t count_ = 0;
  std::unordered_set<std::string_view> hashed_;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // The document's opening brace; false when it does not open with one.
  bool Open();
  // Before each member: true and its key (not one the document had before),
  // or false at the document's end, ended saying whether it ended well.
  bool NextKey(std::string_view &key, bool &ended);
  // The value after a key.
  bool Value(Json &value) { return ValueAt(value, 1); }

 private:
  bool ValueAt(Json &value, size_t depth);
  bool ObjectAt(Json &value, size_t depth);
  bool ArrayAt(Json &value, size_t depth);
  bool Key(std::string_view &key);
  bool Number(Json &value);
  bool Word(std::string_view word);
  void Space();
  bool Take(char c);

  const char *at_;
  const char *end_;
  KeysSeen topKeys_;
  bool first_ = true;
};

}  // namespace plainjson

template <typename Member>
bool ReadPlainMembers(std::string_view text, Member &&member) {
  plainjson::Reader reader(text);
  if (!reader.Open()) return false;
  std::string_view key;
  bool ended = false;
  while (reader.NextKey(key, ended)) {
    plainjson::Json value;
    if (!reader.Value(value)) return false;
    member(std::string(key), value);
  }
  return ended;
}

}  // namespace sbsim
