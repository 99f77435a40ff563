// The quick reader of board files: simdjson parses the text, and the board
// file's rows read its document in place through FastValue, which answers the
// questions they ask of the JSON library's trees (types, number kinds, members
// in order) as that library would for the same text. Whatever the two
// libraries might read otherwise it declines, and the caller reads that text
// the library's way: a text simdjson refuses (bad syntax, invalid UTF-8, a
// number beyond 64 bits, a byte-order mark), a repeated key, deep nesting, and
// a "-0" anywhere (simdjson reads it as a plain zero, the library as a signed
// one).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace sbsim {

class FastValue;
template <typename At, typename Made>
class FastRange;
// How an object's member and an array's element are handed on.
struct MadeMember {
  std::pair<std::string, FastValue> operator()(simdjson::dom::key_value_pair member) const;
};
struct MadeElement {
  FastValue operator()(simdjson::dom::element element) const;
};
using FastMembers = FastRange<simdjson::dom::object::iterator, MadeMember>;
using FastElements = FastRange<simdjson::dom::array::iterator, MadeElement>;

// How deep the reader nests objects and arrays, the document counted; a text
// nested deeper is declined.
inline constexpr size_t kFastJsonNesting = 32;

// A value of a document the quick reader read, asked as the library's tree is
// (the same names), so that one template reads either. Only what a board file's
// rows ask is there.
class FastValue {
 public:
  explicit FastValue(simdjson::dom::element element) : element_(element) {}

  bool is_object() const { return Type() == Kind::OBJECT; }
  bool is_array() const { return Type() == Kind::ARRAY; }
  bool is_string() const { return Type() == Kind::STRING; }
  bool is_boolean() const { return Type() == Kind::BOOL; }
  bool is_null() const { return Type() == Kind::NULL_VALUE; }
  // The library reads a whole number without a sign as unsigned.
  bool is_number_unsigned() const {
    return Type() == Kind::UINT64 || (Type() == Kind::INT64 && int64_t(element_.get_int64().value_unsafe()) >= 0);
  }
  bool is_number_integer() const { return Type() == Kind::INT64 || Type() == Kind::UINT64; }
  bool is_number_float() const { return Type() == Kind::DOUBLE; }

  // The value as T (uint64_t, int64_t, double, bool or std::string), of a
  // value of that kind.
  template <typename T>
  T get() const;

  // Members of an object, elements of an array, 1 for any other value but null.
  size_t size() const;
  bool contains(std::string_view key) const;
  // The member, which must be there (as the library's const operator[]).
  FastValue operator[](std::string_view key) const;

  // An object's members in order, each as (key, value); an array's elements.
  FastMembers items() const;
  FastElements Elements() const;

  // The library's tree of this value, number kinds included; and its text.
  nlohmann::ordered_json Tree() const;
  std::string dump() const { return Tree().dump(); }

 private:
  using Kind = simdjson::dom::element_type;
  Kind Type() const { return element_.type(); }

  simdjson::dom::element element_;
};

template <>
uint64_t FastValue::get<uint64_t>() const;
template <>
int64_t FastValue::get<int64_t>() const;
template <>
double FastValue::get<double>() const;
template <>
bool FastValue::get<bool>() const;
template <>
std::string FastValue::get<std::string>() const;

// The members of an object or the elements of an array, in order.
template <typename At, typename Made>
class FastRange {
 public:
  class Iterator {
   public:
    explicit Iterator(At at) : at_(at) {}
    auto operator*() const { return Made{}(*at_); }
    Iterator &operator++() { return ++at_, *this; }
    bool operator!=(const Iterator &other) const { return at_ != other.at_; }

   private:
    At at_;
  };
  FastRange() = default;  // none
  FastRange(At first, At last) : begin_(first), end_(last) {}
  Iterator begin() const { return Iterator(begin_); }
  Iterator end() const { return Iterator(end_); }

 private:
  At begin_, end_;
};

inline std::pair<std::string, FastValue> MadeMember::operator()(simdjson::dom::key_value_pair member) const {
  return {std::string(member.key), FastValue(member.value)};
}
inline FastValue MadeElement::operator()(simdjson::dom::element element) const { return FastValue(element); }

// A FastValue's elements as the library's tree gives them.
inline FastElements::Iterator begin(const FastValue &value) { return value.Elements().begin(); }
inline FastElements::Iterator end(const FastValue &value) { return value.Elements().end(); }

// The document of text, when the quick reader reads it: an object, held until
// the thread's next call.
std::optional<FastValue> ReadFastDocument(std::string_view text);

}  // namespace sbsim
