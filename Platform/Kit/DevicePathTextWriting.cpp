// Reading node bytes and writing them as the fields of a node's text.
#include "DevicePathTextForms.h"

namespace DevicePathText {

// Turns node bytes into text, one character at a time through Char. FixedHex underlies most hex
// output: it keeps leading zeros and drops digits above the count, so 0x1A in four digits is 001A.
// HasGuid and PlainStringLength check the body length themselves; the other readers of Body rely
// on the caller for that, as ShowVendor does before WriteGuidText.
void TextWriter::FixedHex(UINT64 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; Index--) {
    Char(static_cast<CHAR16>("0123456789ABCDEF"[(Value >> (4 * (Index - 1))) & 0xF]));
  }
}

static UINTN HexDigitCount(UINT64 Value) {
  UINTN Digits = 1;
  // The limit of 16 is tested first because shifting a 64-bit value by 64 is undefined. Zero still
  // counts as one digit.
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) {
    Digits++;
  }
  return Digits;
}

void TextWriter::Hex(UINT64 Value) {
  Ascii("0x");
  FixedHex(Value, HexDigitCount(Value));
}

void TextWriter::LowerHex(UINT64 Value) {
  for (UINTN Index = HexDigitCount(Value); Index > 0; Index--) {
    Char(static_cast<CHAR16>("0123456789abcdef"[(Value >> (4 * (Index - 1))) & 0xF]));
  }
}

void TextWriter::Decimal(UINT64 Value) {
  if (Value >= 10) {
    // The recursion prints the higher digits first: 305 goes through 30 and 3.
    Decimal(Value / 10);
  }
  Char(static_cast<CHAR16>('0' + Value % 10));
}

void TextWriter::HexData(const UINT8 *Bytes, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    FixedHex(Bytes[Index], 2);
  }
}

bool NodeView::AllZero(UINTN Offset, UINTN Length) const {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Body[Offset + Index] != 0) return false;
  }
  return true;
}

bool NodeView::HasGuid(UINTN Offset, const EFI_GUID &Guid) const {
  if (BodyLength < Offset + 16 || U32(Offset) != Guid.Data1 || U16(Offset + 4) != Guid.Data2 ||
      U16(Offset + 6) != Guid.Data3) {
    return false;
  }
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Body[Offset + 8 + Index] != Guid.Data4[Index]) return false;
  }
  return true;
}

bool NodeView::IsPlainAscii(UINTN Offset, UINTN Length) const {
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8 Character = Body[Offset + Index];
    if (Character > 0x7E || !IsPlainTextChar(Character)) return false;
  }
  return true;
}

UINTN NodeView::PlainStringLength(UINTN Offset) const {
  UINTN Length = 0;
  while (Offset + Length < BodyLength && Body[Offset + Length] != 0) Length++;
  // BodyLength means failure: a terminated string is always shorter, since its zero lies inside
  // the body.
  if (Offset + Length >= BodyLength || !IsPlainAscii(Offset, Length)) return BodyLength;
  return Length;
}

void WriteGuidText(const NodeView &Node, UINTN Offset, TextWriter &Out) {
  Out.FixedHex(Node.U32(Offset), 8);
  Out.Char('-');
  Out.FixedHex(Node.U16(Offset + 4), 4);
  Out.Char('-');
  Out.FixedHex(Node.U16(Offset + 6), 4);
  Out.Char('-');
  // The last eight bytes print in memory order, unlike the three integers before them.
  Out.HexData(Node.Body + Offset + 8, 2);
  Out.Char('-');
  Out.HexData(Node.Body + Offset + 10, 6);
}

void WriteAsciiText(const NodeView &Node, UINTN Offset, UINTN Length, TextWriter &Out) {
  for (UINTN Index = 0; Index < Length; Index++) Out.Char(Node.Body[Offset + Index]);
}

void WriteHid(UINT64 Hid, TextWriter &Out) {
  // A compressed EISA ID has bit 15 clear and three 5-bit letters, 1 to 26, in its low word.
  // 0x0A0341D0 holds 16, 14, 16 and prints as PNP0A03; other values print as plain hex.
  bool Eisa = (Hid & 0x8000) == 0;
  for (UINTN Shift = 0; Shift <= 10; Shift += 5) {
    UINT64 Letter = (Hid >> Shift) & 0x1F;
    Eisa = Eisa && Letter >= 1 && Letter <= 26;
  }
  if (!Eisa) {
    Out.Hex(Hid);
    return;
  }
  for (int Shift = 10; Shift >= 0; Shift -= 5) {
    Out.Char(static_cast<CHAR16>('A' - 1 + ((Hid >> Shift) & 0x1F)));
  }
  Out.FixedHex(Hid >> 16, 4);
}

void WriteKeyword(UINT64 Value, const Keyword *Names, UINTN Count, TextWriter &Out) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Names[Index].Value == Value) {
      Out.Ascii(Names[Index].Name);
      return;
    }
  }
  // A value without a name stays visible as a number.
  Out.Hex(Value);
}

}  // namespace DevicePathText
