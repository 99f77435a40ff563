// The quick reader of board files: what it reads answers as the tree the JSON
// library builds, number types included; whatever the two could read
// otherwise it declines, so that the library reads it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "BoardFiles/FastJson.h"

namespace {

using Json = nlohmann::ordered_json;

// A tree's text with each number's type, which == on trees does not compare.
std::string Typed(const Json &value) {
  std::string text;
  switch (value.type()) {
    case Json::value_t::object:
      for (const auto &[key, member] : value.items()) text += key + ":" + Typed(member) + ",";
      return "{" + text + "}";
    case Json::value_t::array:
      for (const Json &element : value) text += Typed(element) + ",";
      return "[" + text + "]";
    case Json::value_t::number_unsigned: return "u" + value.dump();
    case Json::value_t::number_integer: return "i" + value.dump();
    case Json::value_t::number_float: return "f" + value.dump();
    default: return value.dump();
  }
}

// The document as the reader's values answer for it, built through the same
// questions the board file's rows ask; nothing when it declines.
std::optional<Json> Read(const std::string &text) {
  std::optional<sbsim::FastValue> document = sbsim::ReadFastDocument(text);
  if (!document) return std::nullopt;
  return document->Tree();
}

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(FastJson, WhatItReadsIsWhatTheLibraryBuilds) {
  const std::vector<std::string> read = {
      "{}",
      " \t\r\n{ } \n",
      R"({"name": "a board", "empty": "", "del": "x)" "\x7f" R"(", "t": true, "f": false, "n": null})",
      R"({"zero": 0, "one": 1, "minus": -5, "int64Min": -9223372036854775808,
          "int64Max": 9223372036854775807, "uint64Max": 18446744073709551615, "hex": "0x1f"})",
      R"({"half": 1.5, "exp": 1e3, "small": 2E-1, "tiny": 0.1e-400, "negative": -2.5})",
      R"({"escaped": "\u0041\t\"\\\/\n", "pair": "\ud83d\ude00", "nul": "\u0000", "k\u00e9y": 1})",
      "{\"caf\xc3\xa9\": \"\xe2\x82\xac\"}",
      R"({"dies": [{"socket": 0, "die": 1, "rootBus": "0x20"}, {}], "list": [[], [1, [2, {"a": []}]]]})",
      R"({"a": {"b": 1}, "c": {"b": 2}})",
      "{\"deep\": " + Nested(sbsim::kFastJsonNesting - 1) + "}",
  };
  for (const std::string &text : read) {
    SCOPED_TRACE(text);
    std::optional<Json> members = Read(text);
    ASSERT_TRUE(members);
    EXPECT_EQ(Typed(Json::parse(text)), Typed(*members));
  }
}

TEST(FastJson, DeclinesWhatTheLibrariesCouldReadOtherwise) {
  std::string manyKeys = "{\"cmos\": {";
  for (int i = 0; i < 40; i++) manyKeys += "\"" + std::to_string(i) + "\": 0, ";
  const std::vector<std::string> declined = {
      // Not JSON, or not an object.
      "", "   ", "[]", "\"text\"", "{", R"({"a": 1)", R"({"a": 1,})", R"({"a": [1,]})", R"({"a" 1})", R"({a: 1})",
      R"({"a": 1} x)", R"({"a": 1}{})", R"({"a": 01})", R"({"a": -})", R"({"a": +1})", R"({"a": tru})",
      R"({"a": True})", R"({"a": "\ud800"})", "{\"a\": \"\xff\"}", "{\"a\": \"ctl\x01\"}", R"({"a": 1e400})",
      // What the library reads, but otherwise or with a refusal of its own.
      "\xEF\xBB\xBF{}", R"({"a": -0})", R"({"a": 18446744073709551616})", R"({"a": -9223372036854775809})",
      R"({"a": 1, "a": 2})", R"({"a": {"b": 1, "b": 2}})", manyKeys + "\"7\": 1}}",
      "{\"deep\": " + Nested(sbsim::kFastJsonNesting) + "}",
  };
  for (const std::string &text : declined) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Read(text));
  }
  EXPECT_TRUE(Read(manyKeys + "\"40\": 1}}"));
}

}  // namespace
