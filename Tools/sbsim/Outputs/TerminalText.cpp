// Making texts from a board file or the image safe to show on a terminal.
#include "Outputs/TerminalText.h"

#include <cstdio>

#include "Core/ByteWords.h"

namespace sbsim {

namespace {

// Whether a byte may start something to escape: a C0 control (but the line
// feed), DEL, or the first byte of a C1 control in UTF-8.
bool MayNeedEscape(unsigned char byte) { return (byte < 0x20 && byte != '\n') || byte == 0x7F || byte == 0xC2; }

// Whether none of eight bytes may need an escape: none below 0x20 but the line
// feed, DEL or 0xC2 (Core/ByteWords), so that a report's lines pass whole.
bool EightPlain(const char *at) {
  using namespace bytewords;
  uint64_t word = Load(at);
  return ((EachBelow(word, 0x20) & ~EachIs(word, '\n')) | Any(word, 0x7F) | Any(word, 0xC2)) == 0;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char escaped[8];
  size_t start = 0;  // of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    while (text.size() - i >= 8 && EightPlain(text.data() + i)) i += 8;
    if (i == text.size()) break;
    auto byte = static_cast<unsigned char>(text[i]);
    if (!MayNeedEscape(byte)) {
      continue;
    }
    if (byte != 0xC2) {
      out.append(text.data() + start, i - start);
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
      start = i + 1;
    } else if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out.append(text.data() + start, i - start);
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(text[++i]));
      out += escaped;
      start = i + 1;
    }
  }
  out.append(text.data() + start, text.size() - start);
  return out;
}

}  // namespace sbsim
