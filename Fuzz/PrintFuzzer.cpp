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

// What each format's arguments are (Numbers: at most four numbers).
enum class Arguments { Numbers, Ascii, StarAscii, Guid, Wide, StarStarWide, AssertLine };

struct Case {
  const char *format;
  Arguments arguments;
};

// The call is variadic, so each tag must describe exactly what its format consumes. A format with
// a new argument shape needs its own enumerator and its own case in the switch below. Adding or
// removing an entry also changes which format an existing input selects, since the choice is taken
// modulo the table's size.
const Case kCases[] = {
    {"%d", Arguments::Numbers},      {"%i", Arguments::Numbers},     {"%u", Arguments::Numbers},
    {"%x", Arguments::Numbers},      {"%X", Arguments::Numbers},     {"%ld", Arguments::Numbers},
    {"%lx", Arguments::Numbers},     {"%LX", Arguments::Numbers},    {"%r", Arguments::Numbers},
    {"%p", Arguments::Numbers},      {"%%", Arguments::Numbers},     {"%-8d|", Arguments::Numbers},
    {"%08x", Arguments::Numbers},    {"%+d", Arguments::Numbers},    {"% d", Arguments::Numbers},
    {"%,d", Arguments::Numbers},     {"%,ld", Arguments::Numbers},   {"%*d", Arguments::Numbers},
    {"%016lX", Arguments::Numbers},  {"\nASSERT_EFI_ERROR (Status = %r)\n", Arguments::Numbers},
    {"%d onboard USB Host Controller(s)\n", Arguments::Numbers},
    {"%d USB Host Controller, B:D:F = 0x%x:0x%x:0x%x\n", Arguments::Numbers},
    {"%a", Arguments::Ascii},        {"%.3a", Arguments::Ascii},     {"%-10a|", Arguments::Ascii},
    {"%.*a", Arguments::StarAscii},  {"%g", Arguments::Guid},        {"%s", Arguments::Wide},
    {"%-*.*s|", Arguments::StarStarWide}, {"ASSERT %a(%d): %a\n", Arguments::AssertLine},
};

struct Input {
  const uint8_t *data;
  size_t size;
  // Consumes up to eight bytes; those missing stay zero. A 10-byte input yields eight bytes, then
  // two in the low end of a little-endian value, then zeros for good.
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
  const Case &chosen = kCases[in.Take() % (sizeof kCases / sizeof kCases[0])];
  const char *format = chosen.format;
  // From 0 to 299, so the zero-size buffer gets its turn too.
  size_t bufferSize = in.Take() % 300;
  // String arguments point into strings the harness owns; numbers are arbitrary.
  static const char ascii[] = "ascii text";
  static const CHAR16 wide[] = u"wide text";
  static const EFI_GUID guid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  // A braced list is evaluated left to right, so these are the input's third to fifth words; bytes
  // after the fortieth have no effect.
  uint64_t numbers[3] = {in.Take(), in.Take(), in.Take()};
  // The low two bits decide between text and null: a value of 2 gives a null ASCII argument and a
  // real wide one.
  const char *asciiArgument = (numbers[2] & 1) ? ascii : nullptr;
  const CHAR16 *wideArgument = (numbers[2] & 2) ? wide : nullptr;
  int width = static_cast<int>(numbers[0] % 64);
  int precision = static_cast<int>(numbers[1] % 64);
  // The extra byte is a guard just past the size passed on. The nonzero fill also keeps an
  // unwritten byte from passing for a terminator.
  std::vector<char> buffer(bufferSize + 1, '\x5A');
  UINTN written = 0;
  char *out = buffer.data();
  switch (chosen.arguments) {
    case Arguments::Numbers:
      // Formats that take fewer numbers ignore the rest; the longest one takes all four.
      written = AsciiSPrint(out, bufferSize, format, numbers[0], numbers[1], numbers[2], numbers[0]);
      break;
    case Arguments::Ascii:
      written = AsciiSPrint(out, bufferSize, format, asciiArgument);
      break;
    case Arguments::StarAscii:
      written = AsciiSPrint(out, bufferSize, format, precision, asciiArgument);
      break;
    case Arguments::Guid:
      written = AsciiSPrint(out, bufferSize, format, (numbers[2] & 1) ? &guid : nullptr);
      break;
    case Arguments::Wide:
      written = AsciiSPrint(out, bufferSize, format, wideArgument);
      break;
    case Arguments::StarStarWide:
      written = AsciiSPrint(out, bufferSize, format, width, precision, wideArgument);
      break;
    case Arguments::AssertLine:
      written = AsciiSPrint(out, bufferSize, format, asciiArgument, static_cast<int>(numbers[0]), ascii);
      break;
  }
  if (buffer[bufferSize] != '\x5A') {
    std::abort();  // wrote past BufferSize
  }
  // With no room even for a terminator there is no string to measure, so only the count is
  // checked.
  if (bufferSize == 0) {
    return written == 0 ? 0 : (std::abort(), 0);
  }
  // The count excludes the terminator: a size of 5 allows at most 4 characters.
  if (written >= bufferSize || AsciiStrLen(buffer.data()) != written) {
    std::abort();
  }
  return 0;
}
