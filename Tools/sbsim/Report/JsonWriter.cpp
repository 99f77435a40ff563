// Writing JSON text as the JSON library dumps it (invalid UTF-8 replaced, the
// same escapes and number forms), or building the same document as a tree.
#include "Report/JsonWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "Core/ByteWords.h"

namespace sbsim {

namespace {

// How much text the writer holds before handing it on.
constexpr size_t kBlock = 16 * 1024;

}  // namespace

JsonWriter::JsonWriter(std::string &out, int indent) : out_(&out), indent_(indent) {}

JsonWriter::JsonWriter(std::ostream &stream, int indent) : stream_(&stream), indent_(indent) {}

JsonWriter::~JsonWriter() { Deliver(); }

void JsonWriter::Deliver() {
  if (!buffer_) return;
  auto count = static_cast<size_t>(at_ - buffer_.get());
  if (stream_ != nullptr) {
    stream_->write(buffer_.get(), static_cast<std::streamsize>(count));
  } else {
    out_->append(buffer_.get(), count);
  }
  at_ = buffer_.get();
}

void JsonWriter::Grow(size_t count) {
  Deliver();
  if (!buffer_ || static_cast<size_t>(end_ - buffer_.get()) < count) {
    size_t capacity = std::max(kBlock, count);
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity);
    end_ = buffer_.get() + capacity;
  }
  at_ = buffer_.get();
}

void JsonWriter::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (empty_.empty()) {
    return;
  }
  char &empty = empty_.back();
  if (indent_ < 0) {
    if (!empty) Put(',');
    empty = false;
    return;
  }
  size_t width = static_cast<size_t>(indent_) * empty_.size();
  char *to = Room(width + 2);
  if (!empty) *to++ = ',';
  *to++ = '\n';
  std::memset(to, ' ', width);
  at_ = to + width;
  empty = false;
}

void JsonWriter::BeginObject() {
  if (tree_ != nullptr) return Open(Tree::object());
  Separate();
  Put('{');
  empty_.push_back(true);
}

void JsonWriter::BeginArray() {
  if (tree_ != nullptr) return Open(Tree::array());
  Separate();
  Put('[');
  empty_.push_back(true);
}

void JsonWriter::EndObject() { Close('}'); }

void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Close(char bracket) {
  if (tree_ != nullptr) {
    open_.pop_back();
    return;
  }
  bool empty = empty_.back();
  empty_.pop_back();
  if (!empty && indent_ >= 0) {
    size_t width = static_cast<size_t>(indent_) * empty_.size();
    char *to = Room(width + 1);
    *to++ = '\n';
    std::memset(to, ' ', width);
    at_ = to + width;
  }
  Put(bracket);
  if (empty_.empty()) Deliver();
}

void JsonWriter::Key(JsonKey key) {
  if (tree_ != nullptr || !key.Plain()) return KeyText(key.Text());
  Separate();
  std::string_view text = key.Text();
  char *to = Room(text.size() + 4);
  *to++ = '"';
  std::memcpy(to, text.data(), text.size());
  to += text.size();
  *to++ = '"';
  *to++ = ':';
  if (indent_ >= 0) *to++ = ' ';
  at_ = to;
  afterKey_ = true;
}

void JsonWriter::KeyText(std::string_view key) {
  if (tree_ != nullptr) {
    key_.assign(key);
    return;
  }
  Separate();
  Escaped(key);
  if (indent_ >= 0) {
    Put(": ", 2);
  } else {
    Put(':');
  }
  afterKey_ = true;
}

void JsonWriter::Null() {
  if (tree_ != nullptr) return static_cast<void>(Place(nullptr));
  Separate();
  Put("null", 4);
  if (empty_.empty()) Deliver();
}

void JsonWriter::Bool(bool value) {
  if (tree_ != nullptr) return static_cast<void>(Place(value));
  Separate();
  Put(value ? std::string_view("true") : std::string_view("false"));
  if (empty_.empty()) Deliver();
}

void JsonWriter::String(std::string_view value) {
  if (tree_ != nullptr) return static_cast<void>(Place(std::string(value)));
  Separate();
  Escaped(value);
  if (empty_.empty()) Deliver();
}

void JsonWriter::Double(double value) {
  if (tree_ != nullptr) return static_cast<void>(Place(value));
  Separate();
  if (!std::isfinite(value)) {
    Put("null", 4);
  } else {
    // The library's own shortest form, so that a number reads the same either way.
    constexpr size_t kMost = 64;
    char *to = Room(kMost);
    at_ = nlohmann::detail::to_chars(to, to + kMost, value);
  }
  if (empty_.empty()) Deliver();
}

void JsonWriter::Digits(uint64_t magnitude, bool negative) {
  Separate();
  constexpr size_t kMost = 21;  // a sign and twenty digits
  char *to = Room(kMost);
  if (negative) *to++ = '-';
  at_ = std::to_chars(to, to + kMost - 1, magnitude).ptr;
  if (empty_.empty()) Deliver();
}

namespace {

// What a byte of a string needs: nothing, an escape, or the library's UTF-8 check.
enum ByteKind : uint8_t { kPlain, kEscape, kBeyondAscii };

constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (size_t c = 0; c < 256; c++) {
    kinds[c] = c >= 0x80 ? kBeyondAscii : c < 0x20 || c == '"' || c == '\\' ? kEscape : kPlain;
  }
  return kinds;
}();

ByteKind KindOf(char c) { return kByteKinds[static_cast<unsigned char>(c)]; }

// Whether none of eight bytes needs anything: none a control character, a
// quote, a backslash or above 0x7F (Core/ByteWords).
bool EightPlain(const char *at) {
  using namespace bytewords;
  uint64_t word = Load(at);
  return (AnyHigh(word) | AnyBelow(word, 0x20) | Any(word, '"') | Any(word, '\\')) == 0;
}

// The JSON escape of an ASCII byte that needs one: a letter after the
// backslash where JSON has one, else \u00 and the byte in hex; the bytes
// written at to, and where they end.
char *PutEscape(char *to, char c) {
  static constexpr std::pair<char, char> kLetters[] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'},
                                                       {'\n', 'n'}, {'\f', 'f'},   {'\r', 'r'}};
  *to++ = '\\';
  for (auto [byte, letter] : kLetters) {
    if (c == byte) {
      *to++ = letter;
      return to;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  std::memcpy(to, escape, sizeof escape);
  return to + sizeof escape;
}

constexpr size_t kLongestEscape = 6;

}  // namespace

// Printable ASCII as it is, the two escapes JSON needs and the control
// characters as the library writes them; text with bytes above 0x7F goes
// through the library, which checks its UTF-8 and replaces what is invalid.
// Plain text is copied as it is checked, eight bytes or one at a time; the
// copy counts only once the whole text proved plain.
void JsonWriter::Escaped(std::string_view text) {
  char *to = Room(text.size() + 2);
  *to++ = '"';
  const char *from = text.data(), *end = text.data() + text.size();
  for (; end - from >= 8 && EightPlain(from); from += 8, to += 8) std::memcpy(to, from, 8);
  // Fewer than eight bytes left of a longer text: its last eight checked, and
  // copied again over what is done.
  if (auto left = static_cast<size_t>(end - from); left != 0 && left < 8 && text.size() >= 8 && EightPlain(end - 8)) {
    std::memcpy(to + left - 8, end - 8, 8);
    from = end, to += left;
  }
  while (from < end && KindOf(*from) == kPlain) *to++ = *from++;
  if (from != end) {
    return EscapedFrom(text, static_cast<size_t>(from - text.data()));
  }
  *to++ = '"';
  at_ = to;
}

// Escaped for text whose first byte that is not plain is at special.
void JsonWriter::EscapedFrom(std::string_view text, size_t special) {
  for (size_t i = special; i < text.size(); i++) {
    if (KindOf(text[i]) == kBeyondAscii) {
      return Put(Tree(std::string(text)).dump(-1, ' ', false, Tree::error_handler_t::replace));
    }
  }
  Put('"');
  Put(text.data(), special);
  size_t start = special;  // of the plain bytes not yet written
  for (size_t i = special; i < text.size(); i++) {
    if (KindOf(text[i]) == kPlain) continue;
    Put(text.data() + start, i - start);
    at_ = PutEscape(Room(kLongestEscape), text[i]);
    start = i + 1;
  }
  Put(text.data() + start, text.size() - start);
  Put('"');
}

void JsonWriter::Value(const Tree &value) {
  if (tree_ != nullptr) return static_cast<void>(Place(value));
  switch (value.type()) {
    case Tree::value_t::object:
      BeginObject();
      for (const auto &[key, member] : value.items()) {
        Key(key);
        Value(member);
      }
      return EndObject();
    case Tree::value_t::array:
      BeginArray();
      for (const Tree &element : value) Value(element);
      return EndArray();
    case Tree::value_t::string: return String(value.get_ref<const std::string &>());
    case Tree::value_t::boolean: return Bool(value.get<bool>());
    case Tree::value_t::number_integer: return Number(value.get<int64_t>());
    case Tree::value_t::number_unsigned: return Number(value.get<uint64_t>());
    case Tree::value_t::number_float: return Double(value.get<double>());
    default:
      Separate();
      Put(value.dump(-1, ' ', false, Tree::error_handler_t::replace));
      if (empty_.empty()) Deliver();
  }
}

JsonWriter::Tree &JsonWriter::Place(Tree value) {
  if (open_.empty()) {
    *tree_ = std::move(value);
    return *tree_;
  }
  Tree &container = *open_.back();
  if (container.is_object()) {
    return container[key_] = std::move(value);
  }
  container.push_back(std::move(value));
  return container.back();
}

void JsonWriter::Open(Tree container) { open_.push_back(&Place(std::move(container))); }

}  // namespace sbsim
