// The report's JSON writer: its text is the JSON library's dump of the tree the
// same calls build, byte for byte, on one line and indented, and streamed
// text is the same text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "Report/JsonWriter.h"

namespace {

using Tree = nlohmann::ordered_json;
using Write = std::function<void(sbsim::JsonWriter &)>;

// The handler `replace` puts U+FFFD where bytes are not UTF-8; the library's default would throw
// on them. Valid UTF-8 stays unescaped because ensure_ascii is false, and an indent of -1 gives
// one line.
std::string Dumped(const Tree &tree, int indent) {
  return tree.dump(indent, ' ', false, Tree::error_handler_t::replace);
}

// The test runs `write` once to build the tree and once for each indent, so it must make the same
// calls every time and keep no state between runs.
struct Document {
  const char *name;
  Write write;
};

std::vector<Document> Documents() {
  return {
      {"strings that need escapes, UTF-8 and bytes that are not UTF-8",
       [](sbsim::JsonWriter &json) {
         json.BeginArray();
         // Two kinds of broken UTF-8 differ here: in "cut \xc3" the text ends inside a sequence,
         // in "a\xc3(b" a plain character stands where the continuation byte belongs.
         for (const char *text : {"plain", "", "quote \" backslash \\ slash /", "\x01\x1f\b\t\n\f\r", "del \x7f",
                                  "caf\xc3\xa9", "bad \xff\xfe end", "cut \xc3", "a\xc3(b", "\xe2\x82\xac\xf0\x9f\x98\x80",
                                  "a longer plain text, then\ta tab", "sixteen plain by\"tes", "eight by\\",
                                  "a longer plain text, then caf\xc3\xa9", "escapes \n first, then UTF-8: \xc3\xa9"}) {
           json.String(text);
         }
         json.EndArray();
       }},
      {"a byte that needs an escape or a check at every place of texts up to 17 bytes (the scan reads eight at a time)",
       [](sbsim::JsonWriter &json) {
         json.BeginObject();
         for (const char *special : {"\"", "\\", "\x01", "\x1f", "\n", "\xc3\xa9", "\xff"}) {
           for (size_t length = 1; length <= 17; length++) {
             for (size_t at = 0; at < length; at++) {
               // With length 3 and at 1 the quote gives a"b. The two-byte \xc3\xa9 counts as one
               // place, so its texts are a byte longer, up to 18. No text repeats, which matters
               // because each is also a key and a tree object holds a key once.
               std::string text = std::string(at, 'a') + special + std::string(length - at - 1, 'b');
               json.Key(text);
               json.String(text);
             }
           }
         }
         json.EndObject();
       }},
      {"a document that is one value", [](sbsim::JsonWriter &json) { json.String("alone\tat the top"); }},
      {"numbers at their limits, and fractions",
       [](sbsim::JsonWriter &json) {
         json.BeginObject();
         json.Member("zero", 0);
         json.Member("negative", -1);
         json.Member("int64Min", std::numeric_limits<int64_t>::min());
         json.Member("uint64Max", std::numeric_limits<uint64_t>::max());
         // A uint8_t is a character type in C++; the tree holds it as the number 255, and the text
         // must too.
         json.Member("byte", uint8_t{255});
         json.Key("fractions");
         json.BeginArray();
         // JSON has no NaN or infinity; the library dumps both as null. The sum 0.1 + 0.2 needs 17
         // digits to read back as the same double.
         for (double value : {12.345, 0.001, 1e-7, 1e20, 123456789012.5, 9223372036854775.807, -0.0, 0.1 + 0.2,
                              std::nan(""), std::numeric_limits<double>::infinity()}) {
           json.Double(value);
         }
         json.EndArray();
         json.EndObject();
       }},
      {"empty and nested containers, keys that need escapes",
       [](sbsim::JsonWriter &json) {
         json.BeginObject();
         json.Key("empty object");
         json.BeginObject();
         json.EndObject();
         json.Key("empty array");
         json.BeginArray();
         json.EndArray();
         json.Key("key \"quoted\"\n");
         // On one line this becomes [[{"deep":true,...},{}],false]: a comma is due after a closed
         // container as after a plain value, and the empty object stays {} when indented.
         json.BeginArray();
         json.BeginArray();
         json.BeginObject();
         json.Member("deep", true);
         json.Member("none", nullptr);
         json.Member("maybe", std::optional<int>());
         json.EndObject();
         json.BeginObject();
         json.EndObject();
         json.EndArray();
         json.Bool(false);
         json.EndArray();
         json.EndObject();
       }},
      {"a tree written as a value",
       [](sbsim::JsonWriter &json) {
         json.BeginObject();
         // The parsed tree keeps its key order. With indent 2 its lines must be indented from the
         // depth where it is placed, not from the margin.
         json.Member("step", Tree::parse(R"({"call": "GetGpio", "pin": [1, -2, 3.5], "x": {}, "y": [], "z": null})"));
         json.EndObject();
       }},
  };
}

// The expected text is dumped from a tree that the writer itself builds, so this compares its two
// kinds of target: a difference in escapes, number format, commas or indentation shows.
TEST(JsonWriter, TextIsTheLibrarysDumpOfTheTreeTheSameCallsBuild) {
  for (const Document &document : Documents()) {
    SCOPED_TRACE(document.name);
    Tree tree;
    {
      // The inner block destroys the writer before its target is read, so nothing compared depends
      // on what a live writer may still hold.
      sbsim::JsonWriter json(tree);
      document.write(json);
    }
    for (int indent : {-1, 2}) {
      std::string text;
      {
        sbsim::JsonWriter json(text, indent);
        document.write(json);
      }
      EXPECT_EQ(Dumped(tree, indent), text) << "indent " << indent;
    }
  }
}

// A document larger than the writer's block reaches the stream whole and in order.
TEST(JsonWriter, StreamedTextIsTheSameText) {
  // Indented, an entry with a five-digit index takes 55 bytes, so the 20000 entries make a little
  // over 1 MB. The running index would show a part that is lost, repeated or out of place.
  Write many = [](sbsim::JsonWriter &json) {
    json.BeginArray();
    for (int i = 0; i < 20000; i++) {
      json.BeginObject();
      json.Member("index", i);
      json.Member("text", "line\t" + std::to_string(i));
      json.EndObject();
    }
    json.EndArray();
  };
  std::string text;
  {
    sbsim::JsonWriter json(text, 2);
    many(json);
  }
  std::ostringstream stream;
  {
    sbsim::JsonWriter json(stream, 2);
    many(json);
  }
  // Guards the premise of the test: with fewer entries the comparison below could pass without the
  // text ever being large.
  ASSERT_GT(text.size(), 256u * 1024);
  EXPECT_EQ(text, stream.str());
}

}  // namespace
