// Converting the firmware's UTF-16 text to UTF-8.
#include "Services/TextEncoding.h"

#include <cstdint>

namespace sbsim {

// Written into room for the longest form, three bytes a unit (a pair of
// surrogates takes four for its two units), then cut to what was written.
std::string Utf8(std::u16string_view utf16) {
  std::string out(3 * utf16.size(), '\0');
  char *at = out.data();
  auto put = [&at](uint32_t byte) { *at++ = static_cast<char>(byte); };
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t code = utf16[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;  // a lone surrogate
    }
    if (code < 0x80) {
      put(code);
    } else if (code < 0x800) {
      put(0xC0 | (code >> 6));
      put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      put(0xE0 | (code >> 12));
      put(0x80 | ((code >> 6) & 0x3F));
      put(0x80 | (code & 0x3F));
    } else {
      put(0xF0 | (code >> 18));
      put(0x80 | ((code >> 12) & 0x3F));
      put(0x80 | ((code >> 6) & 0x3F));
      put(0x80 | (code & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(at - out.data()));
  return out;
}

}  // namespace sbsim
