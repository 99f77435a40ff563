// Reading the fields of a node's text and writing them as node bytes.
#include "DevicePathTextForms.h"

namespace DevicePathText {

// Cuts a node's argument text into fields and turns them into numbers or node bytes. Parsing
// functions report bad text by returning false, and by then the output value or some bytes may
// already have been written, so callers must discard them. NodeWriter stores only what fits its
// buffer but keeps counting Size, so a small buffer does not make a write fail. Each node needs
// Begin before its body and Finish after it, since the length is known only then.
bool Span::Is(const char *Word) const {
  const CHAR16 *Cursor = Begin;
  for (; *Word != 0; Word++, Cursor++) {
    if (Cursor == End || *Cursor != static_cast<CHAR16>(*Word)) {
      return false;
    }
  }
  return Cursor == End;
}

Span Fields::Next() {
  if (Done) {
    return {};
  }
  Span Field{Cursor, Cursor};
  while (Field.End != End && *Field.End != ',') {
    Field.End++;
  }
  // Done is set by reaching the end, not by a comma, so "1," yields "1" and then an empty field.
  // Empty text likewise yields one empty field before Finished is true.
  Done = Field.End == End;
  Cursor = Done ? End : Field.End + 1;
  return Field;
}

Span Fields::Rest() {
  Span Field{Done ? End : Cursor, End};
  Done = true;
  Cursor = End;
  return Field;
}

static int HexValue(CHAR16 Character) {
  if (Character >= '0' && Character <= '9') return Character - '0';
  if (Character >= 'a' && Character <= 'f') return Character - 'a' + 10;
  if (Character >= 'A' && Character <= 'F') return Character - 'A' + 10;
  return -1;
}

// Exactly Text.Length() hex digits, which must fit in 64 bits.
bool ParseHexDigits(Span Text, UINT64 &Value) {
  // Sixteen digits fill 64 bits; with more, the shift below would silently drop the top ones.
  if (Text.Empty() || Text.Length() > 16) {
    return false;
  }
  Value = 0;
  for (const CHAR16 *Cursor = Text.Begin; Cursor != Text.End; Cursor++) {
    int Digit = HexValue(*Cursor);
    if (Digit < 0) {
      return false;
    }
    Value = (Value << 4) | static_cast<UINT64>(Digit);
  }
  return true;
}

bool ParseDecimal(Span Text, UINT64 Max, UINT64 &Value) {
  if (Text.Empty()) {
    return false;
  }
  Value = 0;
  for (const CHAR16 *Cursor = Text.Begin; Cursor != Text.End; Cursor++) {
    if (*Cursor < '0' || *Cursor > '9') {
      return false;
    }
    UINT64 Digit = static_cast<UINT64>(*Cursor - '0');
    // Tests for overflow before multiplying. With Value 1844674407370955161, digit 5 passes and
    // gives the largest 64-bit number, while digit 6 lowers the limit to ...160 and fails.
    if (Value > (kMaxU64 - Digit) / 10) {
      return false;
    }
    Value = Value * 10 + Digit;
  }
  return Value <= Max;
}

bool ParseNumber(Span Text, UINT64 Max, UINT64 &Value) {
  if (Text.Length() >= 2 && Text.Begin[0] == '0' && (Text.Begin[1] == 'x' || Text.Begin[1] == 'X')) {
    Span Digits{Text.Begin + 2, Text.End};
    // The last digit is kept so that 0x0 parses; a bare 0x leaves no digits and fails.
    while (Digits.Length() > 1 && Digits.Begin[0] == '0') {
      Digits.Begin++;  // leading zeros do not count against the 16 digits
    }
    return ParseHexDigits(Digits, Value) && Value <= Max;
  }
  return ParseDecimal(Text, Max, Value);
}

bool RequiredNumber(Fields &Args, UINT64 Max, UINT64 &Value) { return ParseNumber(Args.Next(), Max, Value); }

bool OptionalNumber(Fields &Args, UINT64 Max, UINT64 Default, UINT64 &Value) {
  Span Field = Args.Next();
  if (Field.Empty()) {
    Value = Default;
    return true;
  }
  return ParseNumber(Field, Max, Value);
}

bool ParseKeyword(Span Text, const Keyword *Names, UINTN Count, UINT64 Max, UINT64 Default, UINT64 &Value) {
  if (Text.Empty()) {
    Value = Default;
    return true;
  }
  // Names are matched first, with exact case, and are not held to Max.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Text.Is(Names[Index].Name)) {
      Value = Names[Index].Value;
      return true;
    }
  }
  return Max != 0 && ParseNumber(Text, Max, Value);
}

// EISA ids: three letters packed 5 bits each (A = 1) in the low 16 bits, then the
// product number in the high 16 bits; PNP0A03 is 0x0A0341D0.
bool ParseHid(Span Text, UINT64 &Hid) {
  if (Text.Length() == 7 && Text.Begin[0] >= 'A' && Text.Begin[0] <= 'Z') {
    UINT64 Letters = 0;
    for (UINTN Index = 0; Index < 3; Index++) {
      CHAR16 Letter = Text.Begin[Index];
      if (Letter < 'A' || Letter > 'Z') return false;
      // For PNP the letters are 16, 14 and 16: (16 << 10) + (14 << 5) + 16 = 0x41D0.
      Letters = (Letters << 5) | static_cast<UINT64>(Letter - 'A' + 1);
    }
    UINT64 Product;
    if (!ParseHexDigits({Text.Begin + 3, Text.End}, Product)) return false;
    Hid = (Product << 16) | Letters;
    return true;
  }
  return ParseNumber(Text, kMaxU32, Hid);
}

// Excludes the characters that separate or quote parts of a path's text. There is no upper bound
// here; WriteAscii adds its own.
bool IsPlainTextChar(UINT64 Character) {
  return Character >= 0x20 && Character != '/' && Character != ',' && Character != '(' && Character != ')' &&
         Character != '"';
}

bool NodeWriter::Finish() {
  // The length includes the 4 header bytes, so an 8-byte body stores 0C 00.
  UINTN Length = Size - NodeStart;
  if (Length > kMaxU16) {
    return false;
  }
  for (UINTN Index = 0; Index < 2; Index++) {
    if (NodeStart + 2 + Index < Capacity) {
      Buffer[NodeStart + 2 + Index] = static_cast<UINT8>(Length >> (8 * Index));
    }
  }
  return true;
}

bool WriteHexData(Span Text, NodeWriter &Out) {
  if (Text.Length() % 2 != 0) {
    return false;
  }
  for (const CHAR16 *Cursor = Text.Begin; Cursor != Text.End; Cursor += 2) {
    UINT64 Value;
    if (!ParseHexDigits({Cursor, Cursor + 2}, Value)) {
      return false;
    }
    Out.Byte(Value);
  }
  return true;
}

bool WriteHexBytes(Span Text, UINTN Bytes, NodeWriter &Out) {
  return Text.Length() == 2 * Bytes && WriteHexData(Text, Out);
}

bool WriteGuid(Span Text, NodeWriter &Out) {
  static constexpr UINTN kGroups[] = {8, 4, 4, 4, 12};
  if (Text.Length() != 36) {
    return false;
  }
  const CHAR16 *Cursor = Text.Begin;
  for (UINTN Group = 0; Group < 5; Group++) {
    Span Digits{Cursor, Cursor + kGroups[Group]};
    Cursor = Digits.End;
    // Steps over the dash as it checks it. The last group is skipped because the text ends there.
    if (Group < 4 && *Cursor++ != '-') {
      return false;
    }
    if (Group < 3) {
      UINT64 Value;
      if (!ParseHexDigits(Digits, Value)) {
        return false;
      }
      // These groups are numbers stored low byte first: 12345678 becomes 78 56 34 12. The last two
      // groups keep their written order.
      Out.Little(Value, kGroups[Group] / 2);
    } else if (!WriteHexData(Digits, Out)) {
      return false;
    }
  }
  return true;
}

void WriteGuidValue(const EFI_GUID &Guid, NodeWriter &Out) {
  Out.Little(Guid.Data1, 4);
  Out.Little(Guid.Data2, 2);
  Out.Little(Guid.Data3, 2);
  for (UINT8 Byte : Guid.Data4) Out.Byte(Byte);
}

bool WriteAscii(Span Text, Terminator End, NodeWriter &Out) {
  for (const CHAR16 *Cursor = Text.Begin; Cursor != Text.End; Cursor++) {
    // Wider characters must be stopped here, as Byte would keep only their low 8 bits.
    if (*Cursor > 0x7E || !IsPlainTextChar(*Cursor)) return false;
    Out.Byte(*Cursor);
  }
  if (End == Terminator::Null) Out.Byte(0);
  return true;
}

}  // namespace DevicePathText
