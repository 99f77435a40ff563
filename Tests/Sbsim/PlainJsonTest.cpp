// The plain reader of board files: what it reads is member for member the tree
// the JSON library builds, number types included; whatever else it declines,
// so that the library reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardFiles/PlainJson.h"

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
    default: return value.dump();
  }
}

// The members the reader hands on, as one object; nothing when it declines.
std::optional<Json> Read(const std::string &text) {
  Json members = Json::object();
  if (!sbsim::ReadPlainMembers(text, [&](const std::string &key, const Json &value) { members[key] = value; })) {
    return std::nullopt;
  }
  return members;
}

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PlainJson, WhatItReadsIsWhatTheLibraryBuilds) {
  const std::vector<std::string> plain = {
      "{}",
      " \t\r\n{ } \n",
      R"({"name": "a board", "empty": "", "del": "x)" "\x7f" R"(", "t": true, "f": false, "n": null})",
      R"({"zero": 0, "one": 1, "negativeZero": -0, "int64Min": -9223372036854775808,
          "uint64Max": 18446744073709551615, "hex": "0x1f"})",
      R"({"dies": [{"socket": 0, "die": 1, "rootBus": "0x20"}, {}], "list": [[], [1, [2, {"a": []}]]]})",
      "{\"deep\": " + Nested(sbsim::kPlainJsonNesting - 1) + "}",
  };
  for (const std::string &text : plain) {
    SCOPED_TRACE(text);
    std::optional<Json> read = Read(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(Typed(Json::parse(text)), Typed(*read));
  }
}

TEST(PlainJson, DeclinesWhatItDoesNotRead) {
  std::string manyKeys = "{\"cmos\": {";
  for (int i = 0; i < 40; i++) manyKeys += "\"" + std::to_string(i) + "\": 0, ";
  const std::vector<std::string> declined = {
      "", "   ", "[]", "\"text\"", "{", R"({"a": 1)", R"({"a": 1,})", R"({"a": [1,]})", R"({"a" 1})", R"({a: 1})",
      R"({"a": 1} x)", R"({"a": 1}{})", "\xEF\xBB\xBF{}",
      R"({"a": 1.5})", R"({"a": 1e3})", R"({"a": 2E-1})", R"({"a": 01})", R"({"a": -})", R"({"a": +1})",
      R"({"a": 18446744073709551616})", R"({"a": -9223372036854775809})",
      R"({"a": "\u0041"})", R"({"a": "tab\tx"})", "{\"a\": \"caf\xc3\xa9\"}", "{\"a\": \"ctl\x01\"}",
      "{\"k\xc3\xa9y\": 1}", R"({"a": tru})", R"({"a": nul})", R"({"a": True})",
      R"({"a": 1, "a": 2})", R"({"a": {"b": 1, "b": 2}})", manyKeys + "\"7\": 1}}",
      "{\"deep\": " + Nested(sbsim::kPlainJsonNesting) + "}",
  };
  for (const std::string &text : declined) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Read(text));
  }
  EXPECT_TRUE(Read(manyKeys + "\"40\": 1}}"));
}

}  // namespace
