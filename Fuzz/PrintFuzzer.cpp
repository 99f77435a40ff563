// The print routines over a fixed set of format strings with arbitrary
// arguments and buffer sizes: the result always fits, is terminated, and the
// count is its length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>

namespace {

const char *const kFormats[] = {
    "%a", "%d", "%i", "%u", "%x", "%X", "%ld", "%lx", "%LX", "%c", "%r", "%p", "%g", "%%", "%-8d|", "%08x", "%+d",
    "% d", "%,d", "%,ld", "%.3a", "%-10a|", "%*d", "%.*a", "%016lX", "ASSERT %a(%d): %a\n",
    "\nASSERT_EFI_ERROR (Status = %r)\n", "%d onboard USB Host Controller(s)\n",
    "%d USB Host Controller, B:D:F = 0x%x:0x%x:0x%x\n", "%s", "%-*.*s|",
};

struct Input {
  const uint8_t *data;
  size_t size;
  uint64_t Take() {
    uint64_t value = 0;
    size_t n = size < 8 ? size : 8;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const char *format = kFormats[in.Take() % (sizeof kFormats / sizeof kFormats[0])];
  size_t bufferSize = in.Take() % 300;
  // String arguments point into strings the harness owns; numbers are arbitrary.
  static const char ascii[] = "ascii text";
  static const CHAR16 wide[] = u"wide text";
  static const EFI_GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  uint64_t numbers[3] = {in.Take(), in.Take(), in.Take()};
  const char *strings[] = {ascii, nullptr};
  std::vector<char> buffer(bufferSize + 1, '\x5A');
  UINTN written = 0;
  const CHAR16 *wideArgument = (numbers[2] & 1) ? wide : nullptr;
  if (std::strcmp(format, "%s") == 0) {
    written = AsciiSPrint(buffer.data(), bufferSize, format, wideArgument);
  } else if (std::strstr(format, "%s") != nullptr) {
    written = AsciiSPrint(buffer.data(), bufferSize, format, (int)(numbers[0] % 64), (int)(numbers[1] % 64),
                          wideArgument);
  } else if (std::strstr(format, "%a") != nullptr || std::strstr(format, "%g") != nullptr) {
    const void *pointer = std::strstr(format, "%g") ? static_cast<const void *>(&guid) : strings[numbers[0] & 1];
    if (std::strstr(format, "*") != nullptr) {
      written = AsciiSPrint(buffer.data(), bufferSize, format, (int)(numbers[1] % 64), pointer);
    } else {
      written = AsciiSPrint(buffer.data(), bufferSize, format, pointer, (int)numbers[1], pointer);
    }
  } else {
    written = AsciiSPrint(buffer.data(), bufferSize, format, numbers[0], numbers[1], numbers[2]);
  }
  if (buffer[bufferSize] != '\x5A') {
    std::abort();  // wrote past BufferSize
  }
  if (bufferSize == 0) {
    return written == 0 ? 0 : (std::abort(), 0);
  }
  if (written >= bufferSize || AsciiStrLen(buffer.data()) != written) {
    std::abort();
  }
  return 0;
}
