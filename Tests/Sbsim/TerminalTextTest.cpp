// Texts shown on a terminal: each control character escaped wherever it stands
// in a text (the scan takes eight bytes at a time), everything else as it is.
#include <gtest/gtest.h>

#include <string>

#include "Outputs/TerminalText.h"

namespace {

TEST(TerminalText, EveryControlCharacterIsEscapedAtEveryPlace) {
  struct Case {
    std::string byte;
    std::string shown;
  };
  const Case cases[] = {
      {"\x01", "\\x01"}, {"\x1B", "\\x1B"}, {"\x1F", "\\x1F"}, {"\x7F", "\\x7F"},
      {"\xC2\x85", "\\u0085"}, {"\xC2\x9F", "\\u009F"},
      // A line feed passes, and hides no control character beside it.
      {"\n\x01", "\n\\x01"}, {"\x09\n", "\\x09\n"}, {"\n\x0B\n", "\n\\x0B\n"},
      {"\n", "\n"}, {" ", " "}, {"\x20", "\x20"}, {"\xC2\xA0", "\xC2\xA0"}, {"\xC3\xA9", "\xC3\xA9"},
  };
  const std::string plain = "0123456789abcdefghijklmnopqrstu";
  for (const Case &each : cases) {
    for (size_t at = 0; at <= plain.size(); at++) {
      SCOPED_TRACE("byte " + each.shown + " at " + std::to_string(at));
      std::string text = plain.substr(0, at) + each.byte + plain.substr(at);
      EXPECT_EQ(plain.substr(0, at) + each.shown + plain.substr(at), sbsim::EscapeControlCharacters(text));
    }
  }
  EXPECT_EQ("a\\x00b", sbsim::EscapeControlCharacters(std::string("a\0b", 3)));
  EXPECT_EQ("tail \xC2", sbsim::EscapeControlCharacters("tail \xC2"));
}

}  // namespace
