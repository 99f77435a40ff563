// AsciiSPrint and AsciiVSPrint: conversions, flags, status text and truncation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <Library/PrintLib.h>

namespace {

// Formats text into local buffers and compares both the characters and the returned count with
// literal expectations. The table tests call this helper while their arrays are being initialised,
// so all rows are formatted before the first comparison runs. The truncation tests call
// AsciiSPrint directly, since they must choose the size and inspect the bytes beyond it. The last
// test reaches AsciiVSPrint through a variadic wrapper. Throughout, the count is the number of
// characters stored, without the terminator.
template <typename... Args>
std::string Print(const char *Format, Args... Arguments) {
  // A row may format to at most 255 characters; longer text would be cut while the count still
  // matched strlen.
  CHAR8 Buffer[256];
  UINTN Count = AsciiSPrint(Buffer, sizeof(Buffer), Format, Arguments...);
  EXPECT_EQ(Count, strlen(Buffer)) << Format;
  return std::string(Buffer);
}

}  // namespace

// Got owns its text because the buffer it was formatted in ends with the Print call; Expected
// points at a literal.
struct FormatCase {
  std::string Got;
  const char *Expected;
};

TEST(KitPrint, Conversions) {
  const EFI_GUID Guid = {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
  // EFI_TIME: Year, Month, Day, Hour, Minute, Second, Pad, Nanosecond, TimeZone, Daylight, Pad.
  const UINT8 Time[16] = {0xEA, 0x07, 12, 31, 23, 5, 0};
  // In the %t row the first two bytes are a little-endian year, 0x07EA = 2026, and the seconds do
  // not appear in the text.
  const FormatCase Cases[] = {
      {Print("plain text"), "plain text"},
      {Print("%d", -42), "-42"},
      {Print("%i|%u", 3, 4294967295u), "3|4294967295"},
      {Print("%d", static_cast<int>(0x80000000u)), "-2147483648"},
      {Print("%ld", static_cast<INT64>(MAX_BIT)), "-9223372036854775808"},
      {Print("%Lu", ~0ULL), "18446744073709551615"},
      {Print("%d %d", 1, 2), "1 2"},  // 32-bit arguments are read as such
      {Print("%x|%X", 0xBEEFu, 0xBEEFu), "beef|BEEF"},
      {Print("0x%x", 0xFFFFFFFFu), "0xffffffff"},
      {Print("%lx", 0x123456789ABCDEF0ULL), "123456789abcdef0"},
      {Print("%lX", 0x123456789ABCDEF0ULL), "123456789ABCDEF0"},
      {Print("%p", reinterpret_cast<VOID *>(0x1234)), "0000000000001234"},
      {Print("%c%c", 'O', 'k'), "Ok"},
      {Print("%a", "ascii"), "ascii"},
      {Print("%s", u"wide"), "wide"},
      {Print("%a|%s", static_cast<const CHAR8 *>(nullptr), static_cast<const CHAR16 *>(nullptr)),
       "<null string>|<null string>"},
      {Print("%g", &Guid), "09576E91-6D3F-11D2-8E39-00A0C969723B"},
      {Print("%t", Time), "12/31/2026  23:05"},
      {Print("100%%"), "100%"},
      {Print("ASSERT %a(%d): %a\n", "Lib\\File.c", 79, "x != 0"), "ASSERT Lib\\File.c(79): x != 0\n"},
  };
  for (const FormatCase &Case : Cases) {
    // Got being a std::string makes this compare characters, not pointers, and a mismatch does not
    // stop the remaining rows.
    EXPECT_EQ(Case.Expected, Case.Got);
  }
}

TEST(KitPrint, FlagsWidthAndPrecision) {
  // Width counts the sign, precision does not: -7 with %6.3d becomes 007, then -007, then two
  // spaces fill six columns. Left alignment overrides zero padding, and a negative * width means
  // left alignment. For strings, precision is an upper limit on the characters taken.
  const FormatCase Cases[] = {
      {Print("[%5d]", 42), "[   42]"},
      {Print("[%-5d]", 42), "[42   ]"},
      {Print("[%05d]", -42), "[-0042]"},
      {Print("[%-05d]", 42), "[42   ]"},
      {Print("[%+d|%+d]", 5, -5), "[+5|-5]"},
      {Print("[% d]", 5), "[ 5]"},
      {Print("[%+u]", 5u), "[5]"},
      {Print("[%,d]", 1234567), "[1,234,567]"},
      {Print("[%,ld]", -1234567890123LL), "[-1,234,567,890,123]"},
      {Print("[%,d]", 999), "[999]"},
      {Print("[%.3d]", 7), "[007]"},
      {Print("[%6.3d]", -7), "[  -007]"},
      {Print("[%08x]", 0x1Fu), "[0000001f]"},
      {Print("[%016lX]", 0xABCULL), "[0000000000000ABC]"},
      {Print("[%*d]", 6, 42), "[    42]"},
      {Print("[%*d]", -4, 1), "[1   ]"},
      {Print("[%-*d]", 4, 1), "[1   ]"},
      {Print("[%.*a]", 3, "abcdef"), "[abc]"},
      {Print("[%*.*a]", 5, 2, "abcdef"), "[   ab]"},
      {Print("[%.0a]", "abc"), "[]"},
      {Print("[%8a]", "abc"), "[     abc]"},
      {Print("[%-6s]", u"ab"), "[ab    ]"},
      {Print("[%.2s]", u"wide"), "[wi]"},
      {Print("[%3c]", 'x'), "[  x]"},
      {Print("[%15a]", static_cast<const CHAR8 *>(nullptr)), "[  <null string>]"},
  };
  for (const FormatCase &Case : Cases) {
    EXPECT_EQ(Case.Expected, Case.Got);
  }
}

TEST(KitPrint, StatusText) {
  // An error code carries the top bit, so 29 (0x1D) prints as 16 digits, while warning 6 is padded
  // to eight and 0x123456789 keeps all nine.
  const FormatCase Cases[] = {
      {Print("%r", EFI_SUCCESS), "Success"},
      {Print("%r", EFI_WARN_UNKNOWN_GLYPH), "Warning Unknown Glyph"},
      {Print("%r", EFI_WARN_STALE_DATA), "Warning Stale Data"},
      {Print("%r", EFI_LOAD_ERROR), "Load Error"},
      {Print("%r", EFI_INVALID_PARAMETER), "Invalid Parameter"},
      {Print("%r", EFI_NOT_FOUND), "Not Found"},
      {Print("%r", EFI_INCOMPATIBLE_VERSION), "Incompatible Version"},
      {Print("%r", EFI_END_OF_MEDIA), "End of Media"},
      {Print("%r", EFI_END_OF_FILE), "End of File"},
      {Print("%r", EFI_COMPROMISED_DATA), "Compromised Data"},
      // Unassigned codes and values past the tables: upper-case hex, 8 digits at least.
      {Print("%r", ENCODE_ERROR(29)), "800000000000001D"},
      {Print("%r", ENCODE_ERROR(30)), "800000000000001E"},
      {Print("%r", ENCODE_ERROR(34)), "8000000000000022"},
      {Print("%r", ENCODE_WARNING(6)), "00000006"},
      {Print("%r", static_cast<EFI_STATUS>(0x123456789ULL)), "123456789"},
      {Print("\nASSERT_EFI_ERROR (Status = %r)\n", EFI_INVALID_PARAMETER),
       "\nASSERT_EFI_ERROR (Status = Invalid Parameter)\n"},
      {Print("[%-10r]", EFI_SUCCESS), "[Success   ]"},
  };
  for (const FormatCase &Case : Cases) {
    EXPECT_EQ(Case.Expected, Case.Got);
  }
}

TEST(KitPrint, CutsAtBufferSizeMinusOneAndNeverWritesPastIt) {
  struct Cut {
    // Counts the terminator, so 5 leaves room for four characters; it must not exceed the 16 bytes
    // of Buffer below.
    UINTN BufferSize;
    const char *Format;
    const char *Expected;
  };
  // Every format takes the same arguments, or a prefix of them: an ASCII string, an
  // int and a status.
  const Cut Cases[] = {
      {5, "abcdefgh", "abcd"},
      {6, "%a-%d", "abc-1"},
      {4, "%a%d", "abc"},
      {2, "%a", "a"},
      {9, "%a%d%r", "abc12345"},
      {1, "abc", ""},
  };
  for (const Cut &Case : Cases) {
    CHAR8 Buffer[16];
    // The filler makes a stray write visible, and also a missing terminator, since the text would
    // then run on into '#'.
    std::fill(std::begin(Buffer), std::end(Buffer), '#');
    UINTN Count = AsciiSPrint(Buffer, Case.BufferSize, Case.Format, "abc", 12345, EFI_SUCCESS);
    EXPECT_EQ(std::string(Case.Expected), Buffer) << Case.Format;
    EXPECT_EQ(strlen(Case.Expected), Count) << Case.Format;
    // Starts just past the last byte the call may use, index BufferSize - 1.
    for (UINTN Index = Case.BufferSize; Index < sizeof(Buffer); Index++) {
      EXPECT_EQ('#', Buffer[Index]) << Case.Format << " wrote byte " << Index;
    }
  }
  CHAR8 Small[4];
  // The full result would be three spaces and 42; only the padding fits, and the count is 3, not
  // 5.
  EXPECT_EQ(3u, AsciiSPrint(Small, sizeof(Small), "%5d", 42));
  EXPECT_STREQ("   ", Small);
  EXPECT_EQ(2u, AsciiSPrint(Small, 3, "%r", EFI_SUCCESS));
  EXPECT_STREQ("Su", Small);
}

TEST(KitPrint, LongOutputKeepsTheFirst255Characters) {
  std::string Long(300, 'y');
  CHAR8 Buffer[257];
  // Guard byte just outside the 256 bytes handed to the call.
  Buffer[256] = '#';
  EXPECT_EQ(255u, AsciiSPrint(Buffer, 256, "%a", Long.c_str()));
  EXPECT_EQ(std::string(255, 'y'), Buffer);
  EXPECT_EQ('#', Buffer[256]);
}

TEST(KitPrint, NoBufferWritesNothing) {
  CHAR8 Buffer[4] = {'#', '#', '#', '#'};
  // With size 0 there is no room even for a terminator, so the first byte must stay as it was.
  EXPECT_EQ(0u, AsciiSPrint(Buffer, 0, "abc"));
  EXPECT_EQ('#', Buffer[0]);
  EXPECT_EQ(0u, AsciiSPrint(nullptr, 16, "abc"));
}

namespace {
// Turns its variable arguments into the VA_LIST that AsciiVSPrint takes; Size must not exceed the
// bytes behind Buffer.
UINTN EFIAPI PrintThroughList(CHAR8 *Buffer, UINTN Size, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  // The count is held in a local so that VA_END runs before the return.
  UINTN Count = AsciiVSPrint(Buffer, Size, Format, Marker);
  VA_END(Marker);
  return Count;
}
}  // namespace

TEST(KitPrint, VSPrintTakesAnArgumentList) {
  CHAR8 Buffer[64];
  // The ULL suffix matters: %lx reads a 64-bit argument, and a narrower one would not match it.
  EXPECT_EQ(16u, PrintThroughList(Buffer, sizeof(Buffer), "%a=%lx (%r)", "v", 0x10ULL, EFI_NOT_FOUND));
  EXPECT_STREQ("v=10 (Not Found)", Buffer);
}
