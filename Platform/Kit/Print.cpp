// Formatted output into ASCII buffers: AsciiVSPrint and AsciiSPrint.
//
// One pass over the format string. Each conversion is read into a FieldFormat
// (flags, width, precision, size), its argument is turned into text (digits, a
// string, a GUID), and EmitField pads that text to the width. All output goes
// through Output, which cuts at BufferSize - 1 characters.
#include <Library/PrintLib.h>

namespace {

// The output buffer; characters past the room are dropped but the walk goes on,
// so every argument is still consumed.
struct Output {
  CHAR8 *Buffer;
  UINTN Room;  // characters that fit before the terminator
  UINTN Count;

  void Put(CHAR8 Character) {
    if (Count < Room) {
      Buffer[Count++] = Character;
    }
  }
  // Padding past the end of the buffer is dropped without a loop over it, so a
  // huge width costs nothing.
  void Repeat(CHAR8 Character, UINTN Times) {
    UINTN Fits = Room - Count;
    for (UINTN Index = 0; Index < Times && Index < Fits; Index++) {
      Put(Character);
    }
  }
};

struct FieldFormat {
  bool LeftAlign = false;
  bool ZeroPad = false;
  bool Plus = false;
  bool Space = false;
  bool Commas = false;
  bool Long = false;
  UINTN Width = 0;
  bool HasPrecision = false;
  UINTN Precision = 0;
};

// A piece of field text: a prefix (sign) and a body, as a caller supplies them.
// Body is either ASCII or CHAR16 text; Wide tells which.
struct FieldText {
  const CHAR8 *Prefix = "";
  const CHAR8 *Body = "";
  const CHAR16 *WideBody = nullptr;
  UINTN BodyLength = 0;
  // Digits to add in front of the body (number precision).
  UINTN LeadingZeros = 0;
  // Zero padding to the width is allowed (numbers only).
  bool Numeric = false;
};

UINTN LengthOf(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN LengthOf(const CHAR16 *Text, UINTN Limit) {
  UINTN Length = 0;
  while (Length < Limit && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN LengthOf(const CHAR8 *Text, UINTN Limit) {
  UINTN Length = 0;
  while (Length < Limit && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

void EmitField(Output &Out, const FieldFormat &Format, const FieldText &Text) {
  UINTN Length = LengthOf(Text.Prefix) + Text.LeadingZeros + Text.BodyLength;
  UINTN Padding = Format.Width > Length ? Format.Width - Length : 0;
  bool ZeroFill = Text.Numeric && Format.ZeroPad && !Format.LeftAlign && !Format.HasPrecision;
  if (!Format.LeftAlign && !ZeroFill) {
    Out.Repeat(' ', Padding);
  }
  for (const CHAR8 *Prefix = Text.Prefix; *Prefix != 0; Prefix++) {
    Out.Put(*Prefix);
  }
  if (ZeroFill) {
    Out.Repeat('0', Padding);
  }
  Out.Repeat('0', Text.LeadingZeros);
  for (UINTN Index = 0; Index < Text.BodyLength; Index++) {
    // CHAR16 text is narrowed to its low byte.
    Out.Put(Text.WideBody != nullptr ? static_cast<CHAR8>(Text.WideBody[Index]) : Text.Body[Index]);
  }
  if (Format.LeftAlign) {
    Out.Repeat(' ', Padding);
  }
}

// Digits of Value, most significant first, into the end of Scratch; returns the
// first digit. Commas separate groups of three decimal digits.
constexpr UINTN kScratchSize = 32;  // 20 decimal digits with 6 commas, or 16 hex digits

CHAR8 *FormatDigits(CHAR8 (&Scratch)[kScratchSize], UINT64 Value, UINT32 Base, bool UpperCase, bool Commas) {
  const CHAR8 *Digits = UpperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  CHAR8 *Cursor = Scratch + kScratchSize - 1;
  *Cursor = 0;
  UINTN Count = 0;
  do {
    if (Commas && Count != 0 && Count % 3 == 0) {
      *--Cursor = ',';
    }
    *--Cursor = Digits[Value % Base];
    Value /= Base;
    Count++;
  } while (Value != 0);
  return Cursor;
}

void EmitNumber(Output &Out, const FieldFormat &Format, UINT64 Magnitude, bool Negative, UINT32 Base,
                bool UpperCase) {
  CHAR8 Scratch[kScratchSize];
  FieldText Text;
  Text.Numeric = true;
  Text.Prefix = Negative ? "-" : Format.Plus ? "+" : Format.Space ? " " : "";
  Text.Body = FormatDigits(Scratch, Magnitude, Base, UpperCase, Format.Commas && Base == 10);
  Text.BodyLength = LengthOf(Text.Body);
  UINTN DigitCount = 0;
  for (UINTN Index = 0; Index < Text.BodyLength; Index++) {
    DigitCount += Text.Body[Index] != ',';
  }
  if (Format.HasPrecision && Format.Precision > DigitCount) {
    Text.LeadingZeros = Format.Precision - DigitCount;
  }
  EmitField(Out, Format, Text);
}

void EmitAscii(Output &Out, const FieldFormat &Format, const CHAR8 *String) {
  FieldText Text;
  Text.Body = String != nullptr ? String : "<null string>";
  Text.BodyLength = LengthOf(Text.Body, Format.HasPrecision ? Format.Precision : ~0ULL);
  EmitField(Out, Format, Text);
}

void EmitWide(Output &Out, const FieldFormat &Format, const CHAR16 *String) {
  if (String == nullptr) {
    EmitAscii(Out, Format, nullptr);
    return;
  }
  FieldText Text;
  Text.WideBody = String;
  Text.BodyLength = LengthOf(String, Format.HasPrecision ? Format.Precision : ~0ULL);
  EmitField(Out, Format, Text);
}

// Writes Value as exactly Digits upper-case hexadecimal digits.
CHAR8 *PutFixedHex(CHAR8 *Cursor, UINT64 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; Index--) {
    Cursor[Index - 1] = "0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  }
  return Cursor + Digits;
}

CHAR8 *PutFixedDecimal(CHAR8 *Cursor, UINT64 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; Index--) {
    Cursor[Index - 1] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  }
  return Cursor + Digits;
}

void EmitGuid(Output &Out, const FieldFormat &Format, const EFI_GUID *Guid) {
  if (Guid == nullptr) {
    EmitAscii(Out, Format, nullptr);
    return;
  }
  CHAR8 Text[37];
  CHAR8 *Cursor = PutFixedHex(Text, Guid->Data1, 8);
  *Cursor++ = '-';
  Cursor = PutFixedHex(Cursor, Guid->Data2, 4);
  *Cursor++ = '-';
  Cursor = PutFixedHex(Cursor, Guid->Data3, 4);
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == 0 || Index == 2) {
      *Cursor++ = '-';
    }
    Cursor = PutFixedHex(Cursor, Guid->Data4[Index], 2);
  }
  *Cursor = 0;
  EmitAscii(Out, Format, Text);
}

// An EFI_TIME as mm/dd/yyyy  hh:mm. Only the leading fields are read, at their
// fixed offsets: Year (UINT16) at 0, then Month, Day, Hour and Minute bytes.
void EmitTime(Output &Out, const FieldFormat &Format, const VOID *Time) {
  if (Time == nullptr) {
    EmitAscii(Out, Format, nullptr);
    return;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Time);
  UINT32 Year = static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8);
  CHAR8 Text[18];
  CHAR8 *Cursor = PutFixedDecimal(Text, Bytes[2], 2);
  *Cursor++ = '/';
  Cursor = PutFixedDecimal(Cursor, Bytes[3], 2);
  *Cursor++ = '/';
  Cursor = PutFixedDecimal(Cursor, Year, 4);
  *Cursor++ = ' ';
  *Cursor++ = ' ';
  Cursor = PutFixedDecimal(Cursor, Bytes[4], 2);
  *Cursor++ = ':';
  Cursor = PutFixedDecimal(Cursor, Bytes[5], 2);
  *Cursor = 0;
  EmitAscii(Out, Format, Text);
}

// Names of the assigned status codes, indexed by code; null marks unassigned ones.
constexpr const CHAR8 *kErrorNames[] = {
    nullptr,
    "Load Error",
    "Invalid Parameter",
    "Unsupported",
    "Bad Buffer Size",
    "Buffer Too Small",
    "Not Ready",
    "Device Error",
    "Write Protected",
    "Out of Resources",
    "Volume Corrupted",
    "Volume Full",
    "No Media",
    "Media Changed",
    "Not Found",
    "Access Denied",
    "No Response",
    "No Mapping",
    "Timeout",
    "Not Started",
    "Already Started",
    "Aborted",
    "ICMP Error",
    "TFTP Error",
    "Protocol Error",
    "Incompatible Version",
    "Security Violation",
    "CRC Error",
    "End of Media",
    nullptr,
    nullptr,
    "End of File",
    "Invalid Language",
    "Compromised Data",
};
constexpr const CHAR8 *kWarningNames[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};

const CHAR8 *StatusName(EFI_STATUS Status) {
  UINT64 Code = Status & ~MAX_BIT;
  if (EFI_ERROR(Status)) {
    return Code < sizeof(kErrorNames) / sizeof(kErrorNames[0]) ? kErrorNames[Code] : nullptr;
  }
  return Code < sizeof(kWarningNames) / sizeof(kWarningNames[0]) ? kWarningNames[Code] : nullptr;
}

void EmitStatus(Output &Out, const FieldFormat &Format, EFI_STATUS Status) {
  const CHAR8 *Name = StatusName(Status);
  if (Name != nullptr) {
    EmitAscii(Out, Format, Name);
    return;
  }
  // Unnamed values: upper-case hexadecimal, at least 8 digits.
  CHAR8 Scratch[kScratchSize];
  const CHAR8 *Digits = FormatDigits(Scratch, Status, 16, true, false);
  CHAR8 Text[kScratchSize];
  UINTN Length = LengthOf(Digits);
  UINTN Zeros = Length < 8 ? 8 - Length : 0;
  CHAR8 *Cursor = Text;
  for (UINTN Index = 0; Index < Zeros; Index++) {
    *Cursor++ = '0';
  }
  for (UINTN Index = 0; Index <= Length; Index++) {
    *Cursor++ = Digits[Index];
  }
  EmitAscii(Out, Format, Text);
}

bool IsDigit(CHAR8 Character) { return Character >= '0' && Character <= '9'; }

// Reads a width or precision: digits, or '*' for an int argument.
int ReadCount(const CHAR8 *&Cursor, VA_LIST &Marker) {
  if (*Cursor == '*') {
    Cursor++;
    return VA_ARG(Marker, int);
  }
  // Digits beyond any useful width saturate instead of overflowing.
  int Value = 0;
  while (IsDigit(*Cursor)) {
    int Digit = *Cursor++ - '0';
    Value = Value > (0x7FFFFFFF - Digit) / 10 ? 0x7FFFFFFF : Value * 10 + Digit;
  }
  return Value;
}

// Reads flags, width, precision and size after the '%'; Cursor ends on the
// conversion character.
FieldFormat ReadFieldFormat(const CHAR8 *&Cursor, VA_LIST &Marker) {
  FieldFormat Format;
  for (;; Cursor++) {
    if (*Cursor == '-') {
      Format.LeftAlign = true;
    } else if (*Cursor == '0') {
      Format.ZeroPad = true;
    } else if (*Cursor == '+') {
      Format.Plus = true;
    } else if (*Cursor == ' ') {
      Format.Space = true;
    } else if (*Cursor == ',') {
      Format.Commas = true;
    } else {
      break;
    }
  }
  int Width = ReadCount(Cursor, Marker);
  Format.Width = static_cast<UINTN>(static_cast<unsigned int>(Width));
  if (Width < 0) {
    // A negative '*' width means left alignment, as in C.
    Format.LeftAlign = true;
    Format.Width = 0u - static_cast<unsigned int>(Width);
  }
  if (*Cursor == '.') {
    Cursor++;
    int Precision = ReadCount(Cursor, Marker);
    Format.HasPrecision = Precision >= 0;
    Format.Precision = Format.HasPrecision ? static_cast<UINTN>(Precision) : 0;
  }
  while (*Cursor == 'l' || *Cursor == 'L') {
    Format.Long = true;
    Cursor++;
  }
  return Format;
}

void EmitSigned(Output &Out, const FieldFormat &Format, VA_LIST &Marker) {
  INT64 Value = Format.Long ? VA_ARG(Marker, INT64) : VA_ARG(Marker, int);
  UINT64 Magnitude = Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
  EmitNumber(Out, Format, Magnitude, Value < 0, 10, false);
}

void EmitUnsigned(Output &Out, const FieldFormat &Format, VA_LIST &Marker, UINT32 Base, bool UpperCase) {
  UINT64 Value = Format.Long ? VA_ARG(Marker, UINT64) : VA_ARG(Marker, unsigned int);
  FieldFormat Unsigned = Format;
  Unsigned.Plus = false;
  Unsigned.Space = false;
  EmitNumber(Out, Unsigned, Value, false, Base, UpperCase);
}

void EmitConversion(Output &Out, CHAR8 Conversion, FieldFormat &Format, VA_LIST &Marker) {
  switch (Conversion) {
    case 'd':
    case 'i':
      EmitSigned(Out, Format, Marker);
      break;
    case 'u':
      EmitUnsigned(Out, Format, Marker, 10, false);
      break;
    case 'x':
    case 'X':
      EmitUnsigned(Out, Format, Marker, 16, Conversion == 'X');
      break;
    case 'p': {
      // A pointer: 16 upper-case hexadecimal digits.
      Format.Long = true;
      Format.HasPrecision = true;
      Format.Precision = 16;
      EmitNumber(Out, Format, reinterpret_cast<UINTN>(VA_ARG(Marker, VOID *)), false, 16, true);
      break;
    }
    case 'c': {
      CHAR8 Character[2] = {static_cast<CHAR8>(VA_ARG(Marker, int)), 0};
      Format.HasPrecision = false;
      FieldText Text;
      Text.Body = Character;
      Text.BodyLength = 1;
      EmitField(Out, Format, Text);
      break;
    }
    case 'a':
      EmitAscii(Out, Format, VA_ARG(Marker, const CHAR8 *));
      break;
    case 's':
      EmitWide(Out, Format, VA_ARG(Marker, const CHAR16 *));
      break;
    case 'g':
      EmitGuid(Out, Format, VA_ARG(Marker, const EFI_GUID *));
      break;
    case 't':
      EmitTime(Out, Format, VA_ARG(Marker, const VOID *));
      break;
    case 'r':
      EmitStatus(Out, Format, VA_ARG(Marker, EFI_STATUS));
      break;
    default:
      // '%%' and any unknown conversion character print the character itself.
      Out.Put(Conversion);
      break;
  }
}

}  // namespace

UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker) {
  if (StartOfBuffer == nullptr || BufferSize == 0) {
    return 0;
  }
  Output Out = {StartOfBuffer, BufferSize - 1, 0};
  VA_LIST Arguments;
  VA_COPY(Arguments, Marker);
  for (const CHAR8 *Cursor = FormatString; Cursor != nullptr && *Cursor != 0; Cursor++) {
    if (*Cursor != '%') {
      Out.Put(*Cursor);
      continue;
    }
    Cursor++;
    FieldFormat Format = ReadFieldFormat(Cursor, Arguments);
    if (*Cursor == 0) {
      break;  // a '%' at the very end prints nothing
    }
    EmitConversion(Out, *Cursor, Format, Arguments);
  }
  VA_END(Arguments);
  StartOfBuffer[Out.Count] = 0;
  return Out.Count;
}

UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = AsciiVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}
