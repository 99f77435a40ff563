// JSON written as it is produced: the report's sections write their members
// once, through one writer, and the writer either appends the document's text
// (compact, or indented as the JSON library dumps it, byte for byte the same)
// or builds the document as a tree, for what reads the report. Text is made in
// a buffer of the writer's own and handed on a block at a time, and whole once
// the outermost value is written.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace sbsim {

// A key written in the source, whether it needs no escape known when the
// program is compiled: writing such a key is a copy.
class JsonKey {
 public:
  template <size_t N>
  consteval JsonKey(const char (&key)[N]) : text_(key, N - 1) {
    for (char c : text_) plain_ = plain_ && c >= 0x20 && c != '"' && c != '\\' && static_cast<unsigned char>(c) < 0x80;
  }
  std::string_view Text() const { return text_; }
  bool Plain() const { return plain_; }

 private:
  std::string_view text_;
  bool plain_ = true;
};

// A key made at run time.
template <typename Text>
concept JsonKeyText = !std::is_array_v<Text> && std::is_convertible_v<const Text &, std::string_view>;

// An object member for JsonWriter::Object: its key and its value, held by
// reference, so made in the call that writes it.
template <typename T>
struct Field {
  Field(JsonKey key, const T &value) : key(key), value(value) {}
  JsonKey key;
  const T &value;
};

class JsonWriter {
 public:
  using Tree = nlohmann::ordered_json;

  // Appends the text to out: on one line when indent is negative, else with
  // each member and element on its own line, indent spaces a level.
  JsonWriter(std::string &out, int indent);
  // Writes the text to stream as it is made, a block at a time: a long
  // document is never held whole.
  JsonWriter(std::ostream &stream, int indent);
  // Builds the document in tree instead.
  explicit JsonWriter(Tree &tree) : tree_(&tree) {}
  ~JsonWriter();
  JsonWriter(const JsonWriter &) = delete;
  JsonWriter &operator=(const JsonWriter &) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the object member whose value comes next: written in the
  // source, or made at run time.
  void Key(JsonKey key);
  template <JsonKeyText Text>
  void Key(const Text &key) {
    KeyText(key);
  }

  void Null();
  void Bool(bool value);
  void String(std::string_view value);
  void Double(double value);
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  void Number(T value) {
    if (tree_ != nullptr) {
      Place(Tree(value));
    } else if constexpr (std::is_signed_v<T>) {
      Digits(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), value < 0);
    } else {
      Digits(value, false);
    }
  }
  // A value held as a tree (a board's step, say), written the same way.
  void Value(const Tree &value);

  // Key and value in one call; an empty optional is null.
  template <typename T>
  void Member(JsonKey key, const T &value) {
    Key(key);
    Write(value);
  }
  template <JsonKeyText Text, typename T>
  void Member(const Text &key, const T &value) {
    KeyText(key);
    Write(value);
  }
  // An object of these members, in this order.
  template <typename... T>
  void Object(const Field<T> &...fields) {
    BeginObject();
    (Member(fields.key, fields.value), ...);
    EndObject();
  }

  void Write(std::nullptr_t) { Null(); }
  void Write(bool value) { Bool(value); }
  void Write(const char *value) { String(value); }
  void Write(const std::string &value) { String(value); }
  void Write(std::string_view value) { String(value); }
  void Write(double value) { Double(value); }
  void Write(const Tree &value) { Value(value); }
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  void Write(T value) {
    Number(value);
  }
  template <typename T>
  void Write(const std::optional<T> &value) {
    if (value) {
      Write(*value);
    } else {
      Null();
    }
  }
  template <typename T>
  void Write(const std::vector<T> &values) {
    BeginArray();
    for (const T &value : values) Write(value);
    EndArray();
  }

 private:
  // Text: room for count more bytes at at_ (handing on what is buffered
  // when there is not), and bytes put there.
  char *Room(size_t count) {
    if (static_cast<size_t>(end_ - at_) < count) Grow(count);
    return at_;
  }
  void Grow(size_t count);
  void Put(char c) { *Room(1) = c; at_++; }
  void Put(const char *bytes, size_t count) {
    std::memcpy(Room(count), bytes, count);
    at_ += count;
  }
  void Put(std::string_view bytes) { Put(bytes.data(), bytes.size()); }
  // The buffered text to the string or the stream.
  void Deliver();
  // The separator and line break before a key or a value.
  void Separate();
  void Close(char bracket);
  void Digits(uint64_t magnitude, bool negative);
  void KeyText(std::string_view key);
  void Escaped(std::string_view text);
  void EscapedFrom(std::string_view text, size_t special);
  // Tree: the value at its place (under the pending key, or at the end of the
  // array); a container placed is the one further values go into.
  Tree &Place(Tree value);
  void Open(Tree container);

  std::string *out_ = nullptr;
  std::ostream *stream_ = nullptr;
  int indent_ = -1;
  std::unique_ptr<char[]> buffer_;
  char *at_ = nullptr, *end_ = nullptr;  // the free part of buffer_
  std::vector<char> empty_;  // for each open container: nothing in it yet
  bool afterKey_ = false;

  Tree *tree_ = nullptr;
  std::vector<Tree *> open_;
  std::string key_;
};

}  // namespace sbsim
