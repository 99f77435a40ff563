// Writing JSON text as the JSON library dumps it (invalid UTF-8 replaced, the
// same escapes and number forms), or building the same document as a tree.
#include "Report/JsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace sbsim {

namespace {

constexpr size_t kStreamBlock = 64 * 1024;

}  // namespace

JsonWriter::~JsonWriter() {
  if (stream_ != nullptr) stream_->write(block_.data(), static_cast<std::streamsize>(block_.size()));
}

void JsonWriter::Separate() {
  if (stream_ != nullptr && block_.size() >= kStreamBlock) {
    stream_->write(block_.data(), static_cast<std::streamsize>(block_.size()));
    block_.clear();
  }
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (empty_.empty()) {
    return;
  }
  if (!empty_.back()) *out_ += ',';
  empty_.back() = false;
  if (indent_ >= 0) {
    *out_ += '\n';
    out_->append(static_cast<size_t>(indent_) * empty_.size(), ' ');
  }
}

void JsonWriter::BeginObject() {
  if (tree_ != nullptr) return Open(Tree::object());
  Separate();
  *out_ += '{';
  empty_.push_back(true);
}

void JsonWriter::BeginArray() {
  if (tree_ != nullptr) return Open(Tree::array());
  Separate();
  *out_ += '[';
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
    *out_ += '\n';
    out_->append(static_cast<size_t>(indent_) * empty_.size(), ' ');
  }
  *out_ += bracket;
}

void JsonWriter::Key(std::string_view key) {
  if (tree_ != nullptr) {
    key_.assign(key);
    return;
  }
  Separate();
  Escaped(key);
  *out_ += indent_ >= 0 ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::Null() {
  if (tree_ != nullptr) return static_cast<void>(Place(nullptr));
  Separate();
  *out_ += "null";
}

void JsonWriter::Bool(bool value) {
  if (tree_ != nullptr) return static_cast<void>(Place(value));
  Separate();
  *out_ += value ? "true" : "false";
}

void JsonWriter::String(std::string_view value) {
  if (tree_ != nullptr) return static_cast<void>(Place(std::string(value)));
  Separate();
  Escaped(value);
}

void JsonWriter::Double(double value) {
  if (tree_ != nullptr) return static_cast<void>(Place(value));
  Separate();
  if (!std::isfinite(value)) {
    *out_ += "null";
    return;
  }
  // The library's own shortest form, so that a number reads the same either way.
  char digits[64];
  char *end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  out_->append(digits, end);
}

void JsonWriter::Digits(uint64_t magnitude, bool negative) {
  Separate();
  char digits[24];
  char *at = digits;
  if (negative) *at++ = '-';
  at = std::to_chars(at, digits + sizeof digits, magnitude).ptr;
  out_->append(digits, at);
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
// quote, a backslash or above 0x7F (the word tests that find a zero byte or a
// byte below a bound; exact in saying whether there is one).
bool EightPlain(const char *at) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  auto zeroIn = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t special = (word & kHigh) | ((word - 0x20 * kOnes) & ~word & kHigh) | zeroIn(word ^ ('"' * kOnes)) |
                     zeroIn(word ^ ('\\' * kOnes));
  return special == 0;
}

// The JSON escape of an ASCII byte that needs one: a letter after the
// backslash where JSON has one, else \u00 and the byte in hex.
void AppendEscape(std::string &out, char c) {
  static constexpr std::pair<char, char> kLetters[] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'},
                                                       {'\n', 'n'}, {'\f', 'f'},   {'\r', 'r'}};
  for (auto [byte, letter] : kLetters) {
    if (c == byte) {
      const char escape[] = {'\\', letter};
      out.append(escape, sizeof escape);
      return;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
}

}  // namespace

// Printable ASCII as it is, the two escapes JSON needs and the control
// characters as the library writes them; text with bytes above 0x7F goes
// through the library, which checks its UTF-8 and replaces what is invalid.
void JsonWriter::Escaped(std::string_view text) {
  const size_t opened = out_->size();
  *out_ += '"';
  const char *at = text.data(), *end = text.data() + text.size();
  const char *start = at;  // of the plain bytes not yet written
  while (at < end) {
    if (end - at >= 8 && EightPlain(at)) {
      at += 8;
      continue;
    }
    ByteKind kind = KindOf(*at);
    if (kind == kPlain) {
      at++;
      continue;
    }
    if (kind == kBeyondAscii) {
      out_->resize(opened);
      *out_ += Tree(std::string(text)).dump(-1, ' ', false, Tree::error_handler_t::replace);
      return;
    }
    out_->append(start, static_cast<size_t>(at - start));
    AppendEscape(*out_, *at);
    start = ++at;
  }
  out_->append(start, static_cast<size_t>(end - start));
  *out_ += '"';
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
      *out_ += value.dump(-1, ' ', false, Tree::error_handler_t::replace);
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
