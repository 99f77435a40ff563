// The quick reader of board files: simdjson parses the text, and each top-level
// member's value is handed on as the tree the JSON library would build for it,
// number types included. Whatever the two libraries might read otherwise it
// declines, and the caller reads that text the library's way: a text simdjson
// refuses (bad syntax, invalid UTF-8, a number beyond 64 bits, a byte-order
// mark), a repeated key, deep nesting, and a "-0" anywhere (simdjson reads it
// as a plain zero, the library as a signed one).
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sbsim {

// How deep the reader nests objects and arrays, the document counted; a text
// nested deeper is declined.
inline constexpr size_t kFastJsonNesting = 32;

using FastJsonMember = std::function<void(const std::string &key, const nlohmann::ordered_json &value)>;

// Calls member(key, value) for each member of the document, in order, each
// value built as its turn comes; false, with members perhaps handed on already,
// when it declines the text. What member throws is passed on.
bool ReadFastMembers(std::string_view text, const FastJsonMember &member);

}  // namespace sbsim
