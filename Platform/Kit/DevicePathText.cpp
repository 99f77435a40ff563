// Device path <-> text conversion without the pool (see DevicePathTextLib.h).
//
// One table lists the named node forms. Text to path looks a node's name up in it
// and lets the form's parser write the body; path to text tries the forms of the
// node's type and subtype in table order and falls back to the generic form when
// none can express the node exactly.
#include <Library/DevicePathTextLib.h>

namespace {

constexpr UINT64 kMaxU8 = 0xFF;
constexpr UINT64 kMaxU16 = 0xFFFF;
constexpr UINT64 kMaxU32 = 0xFFFFFFFF;
constexpr UINT64 kMaxU64 = ~0ULL;
constexpr UINTN kHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// ---------------------------------------------------------------------------
// Text input

struct Span {
  const CHAR16 *Begin = nullptr;
  const CHAR16 *End = nullptr;

  UINTN Length() const { return static_cast<UINTN>(End - Begin); }
  bool Empty() const { return Begin == End; }
  bool Is(const char *Word) const {
    const CHAR16 *Cursor = Begin;
    for (; *Word != 0; Word++, Cursor++) {
      if (Cursor == End || *Cursor != static_cast<CHAR16>(*Word)) {
        return false;
      }
    }
    return Cursor == End;
  }
};

// The comma-separated fields of a node's argument text.
struct Fields {
  const CHAR16 *Cursor;
  const CHAR16 *End;
  bool Done = false;

  // The next field; an empty span once the fields run out.
  Span Next() {
    if (Done) {
      return {};
    }
    Span Field{Cursor, Cursor};
    while (Field.End != End && *Field.End != ',') {
      Field.End++;
    }
    Done = Field.End == End;
    Cursor = Done ? End : Field.End + 1;
    return Field;
  }
  // True when every field has been taken.
  bool Finished() const { return Done; }
};

int HexValue(CHAR16 Character) {
  if (Character >= '0' && Character <= '9') return Character - '0';
  if (Character >= 'a' && Character <= 'f') return Character - 'a' + 10;
  if (Character >= 'A' && Character <= 'F') return Character - 'A' + 10;
  return -1;
}

// Exactly Text.Length() hex digits, which must fit in 64 bits.
bool ParseHexDigits(Span Text, UINT64 &Value) {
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
    if (Value > (kMaxU64 - Digit) / 10) {
      return false;
    }
    Value = Value * 10 + Digit;
  }
  return Value <= Max;
}

// Decimal, or hexadecimal after 0x; at most Max.
bool ParseNumber(Span Text, UINT64 Max, UINT64 &Value) {
  if (Text.Length() >= 2 && Text.Begin[0] == '0' && (Text.Begin[1] == 'x' || Text.Begin[1] == 'X')) {
    Span Digits{Text.Begin + 2, Text.End};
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

// ---------------------------------------------------------------------------
// Path output

struct NodeWriter {
  UINT8 *Buffer;
  UINTN Capacity;
  UINTN Size = 0;
  UINTN NodeStart = 0;

  void Byte(UINT64 Value) {
    if (Size < Capacity) {
      Buffer[Size] = static_cast<UINT8>(Value);
    }
    Size++;
  }
  void Little(UINT64 Value, UINTN Bytes) {
    for (UINTN Index = 0; Index < Bytes; Index++) {
      Byte(Index < 8 ? Value >> (8 * Index) : 0);
    }
  }
  void Begin(UINT8 Type, UINT8 SubType) {
    NodeStart = Size;
    Byte(Type);
    Byte(SubType);
    Little(0, 2);
  }
  // Writes the node's length into its header; false when it does not fit 16 bits.
  bool Finish() {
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
};

// Hex data: pairs of digits, each a byte in memory order.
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

// aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee: the first three groups little-endian, the
// last eight bytes in the order written.
bool WriteGuid(Span Text, NodeWriter &Out) {
  static constexpr UINTN kGroups[] = {8, 4, 4, 4, 12};
  if (Text.Length() != 36) {
    return false;
  }
  const CHAR16 *Cursor = Text.Begin;
  for (UINTN Group = 0; Group < 5; Group++) {
    Span Digits{Cursor, Cursor + kGroups[Group]};
    Cursor = Digits.End;
    if (Group < 4 && *Cursor++ != '-') {
      return false;
    }
    if (Group < 3) {
      UINT64 Value;
      if (!ParseHexDigits(Digits, Value)) {
        return false;
      }
      Out.Little(Value, kGroups[Group] / 2);
    } else if (!WriteHexData(Digits, Out)) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Text output

struct TextWriter {
  CHAR16 *Buffer;
  UINTN Capacity;
  UINTN Count = 0;

  void Char(CHAR16 Character) {
    if (Count + 1 < Capacity) {
      Buffer[Count] = Character;
    }
    Count++;
  }
  void Ascii(const char *Text) {
    while (*Text != 0) {
      Char(static_cast<CHAR16>(*Text++));
    }
  }
  void FixedHex(UINT64 Value, UINTN Digits) {
    for (UINTN Index = Digits; Index > 0; Index--) {
      Char(static_cast<CHAR16>("0123456789ABCDEF"[(Value >> (4 * (Index - 1))) & 0xF]));
    }
  }
  void Hex(UINT64 Value) {
    UINTN Digits = 1;
    while (Digits < 16 && (Value >> (4 * Digits)) != 0) {
      Digits++;
    }
    Ascii("0x");
    FixedHex(Value, Digits);
  }
  void Decimal(UINT64 Value) {
    if (Value >= 10) {
      Decimal(Value / 10);
    }
    Char(static_cast<CHAR16>('0' + Value % 10));
  }
  void HexData(const UINT8 *Bytes, UINTN Length) {
    for (UINTN Index = 0; Index < Length; Index++) {
      FixedHex(Bytes[Index], 2);
    }
  }
};

// A node read from a path whose length has been checked against the path size.
struct NodeView {
  UINT8 Type;
  UINT8 SubType;
  const UINT8 *Body;
  UINTN BodyLength;

  UINT64 Little(UINTN Offset, UINTN Bytes) const {
    UINT64 Value = 0;
    for (UINTN Index = Bytes; Index > 0; Index--) {
      Value = (Value << 8) | Body[Offset + Index - 1];
    }
    return Value;
  }
  UINT64 U8(UINTN Offset) const { return Body[Offset]; }
  UINT64 U16(UINTN Offset) const { return Little(Offset, 2); }
  UINT64 U32(UINTN Offset) const { return Little(Offset, 4); }
  UINT64 U64(UINTN Offset) const { return Little(Offset, 8); }
  bool AllZero(UINTN Offset, UINTN Length) const {
    for (UINTN Index = 0; Index < Length; Index++) {
      if (Body[Offset + Index] != 0) return false;
    }
    return true;
  }
};

void WriteGuidText(const NodeView &Node, UINTN Offset, TextWriter &Out) {
  Out.FixedHex(Node.U32(Offset), 8);
  Out.Char('-');
  Out.FixedHex(Node.U16(Offset + 4), 4);
  Out.Char('-');
  Out.FixedHex(Node.U16(Offset + 6), 4);
  Out.Char('-');
  Out.HexData(Node.Body + Offset + 8, 2);
  Out.Char('-');
  Out.HexData(Node.Body + Offset + 10, 6);
}

// Writes "Name(" before the fields; each Field call after the first adds a comma.
struct FieldList {
  TextWriter &Out;
  bool First = true;

  FieldList(TextWriter &Writer, const char *Name) : Out(Writer) {
    Out.Ascii(Name);
    Out.Char('(');
  }
  TextWriter &Field() {
    if (!First) Out.Char(',');
    First = false;
    return Out;
  }
  void Hex(UINT64 Value) { Field().Hex(Value); }
  void Decimal(UINT64 Value) { Field().Decimal(Value); }
  void Close() { Out.Char(')'); }
};

// ---------------------------------------------------------------------------
// Node forms

struct NodeForm;
using ParseFn = bool (*)(const NodeForm &Form, Fields &Args, NodeWriter &Out);
// Writes the node in this form, or returns false without writing when the form
// cannot express it.
using ShowFn = bool (*)(const NodeForm &Form, const NodeView &Node, TextWriter &Out);

struct NodeForm {
  const char *Name;
  UINT8 Type;
  UINT8 SubType;
  ParseFn Parse;
  ShowFn Show;  // null for forms only read
  UINT32 Value;  // the HID of a short ACPI name, or the field sizes of an integer form
};

// Forms made of plain little-endian integer fields, in text order = body order.
struct IntegerLayout {
  UINT8 Count;
  UINT8 Sizes[3];
};

constexpr IntegerLayout LayoutOf(const NodeForm &Form) {
  // Value packs the field sizes: one hex digit each, first field lowest.
  IntegerLayout Layout{0, {0, 0, 0}};
  for (UINT32 Sizes = Form.Value; Sizes != 0; Sizes >>= 4) {
    Layout.Sizes[Layout.Count++] = static_cast<UINT8>(Sizes & 0xF);
  }
  return Layout;
}

constexpr UINT64 MaxOfSize(UINTN Bytes) { return Bytes == 8 ? kMaxU64 : (1ULL << (8 * Bytes)) - 1; }

bool ParseIntegers(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  IntegerLayout Layout = LayoutOf(Form);
  UINT64 Values[3];
  for (UINTN Index = 0; Index < Layout.Count; Index++) {
    if (!RequiredNumber(Args, MaxOfSize(Layout.Sizes[Index]), Values[Index])) return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  for (UINTN Index = 0; Index < Layout.Count; Index++) {
    Out.Little(Values[Index], Layout.Sizes[Index]);
  }
  return true;
}

bool ShowIntegers(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  IntegerLayout Layout = LayoutOf(Form);
  UINTN Length = 0;
  for (UINTN Index = 0; Index < Layout.Count; Index++) Length += Layout.Sizes[Index];
  if (Node.BodyLength != Length) return false;
  FieldList List(Out, Form.Name);
  for (UINTN Index = 0, Offset = 0; Index < Layout.Count; Offset += Layout.Sizes[Index++]) {
    List.Hex(Node.Little(Offset, Layout.Sizes[Index]));
  }
  List.Close();
  return true;
}

bool ParsePci(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Device, Function;
  if (!RequiredNumber(Args, 31, Device) || !RequiredNumber(Args, 7, Function)) return false;
  Out.Begin(Form.Type, Form.SubType);
  Out.Byte(Function);
  Out.Byte(Device);
  return true;
}

bool ShowPci(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 2 || Node.U8(1) > 31 || Node.U8(0) > 7) return false;
  FieldList List(Out, Form.Name);
  List.Hex(Node.U8(1));
  List.Hex(Node.U8(0));
  List.Close();
  return true;
}

// Guid[,hex], the vendor-defined nodes.
bool ParseVendor(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Out.Begin(Form.Type, Form.SubType);
  return WriteGuid(Args.Next(), Out) && WriteHexData(Args.Next(), Out);
}

bool ShowVendor(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength < 16) return false;
  FieldList List(Out, Form.Name);
  WriteGuidText(Node, 0, List.Field());
  if (Node.BodyLength > 16) List.Field().HexData(Node.Body + 16, Node.BodyLength - 16);
  List.Close();
  return true;
}

bool ParseGuidOnly(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Out.Begin(Form.Type, Form.SubType);
  return WriteGuid(Args.Next(), Out);
}

bool ShowGuidOnly(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 16) return false;
  FieldList List(Out, Form.Name);
  WriteGuidText(Node, 0, List.Field());
  List.Close();
  return true;
}

// EISA ids: three letters packed 5 bits each (A = 1) in the low 16 bits, then the
// product number in the high 16 bits; PNP0A03 is 0x0A0341D0.
bool ParseHid(Span Text, UINT64 &Hid) {
  if (Text.Length() == 7 && Text.Begin[0] >= 'A' && Text.Begin[0] <= 'Z') {
    UINT64 Letters = 0;
    for (UINTN Index = 0; Index < 3; Index++) {
      CHAR16 Letter = Text.Begin[Index];
      if (Letter < 'A' || Letter > 'Z') return false;
      Letters = (Letters << 5) | static_cast<UINT64>(Letter - 'A' + 1);
    }
    UINT64 Product;
    if (!ParseHexDigits({Text.Begin + 3, Text.End}, Product)) return false;
    Hid = (Product << 16) | Letters;
    return true;
  }
  return ParseNumber(Text, kMaxU32, Hid);
}

void WriteHid(UINT64 Hid, TextWriter &Out) {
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

bool ParseAcpi(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Hid, Uid;
  if (!ParseHid(Args.Next(), Hid) || !OptionalNumber(Args, kMaxU32, 0, Uid)) return false;
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Hid, 4);
  Out.Little(Uid, 4);
  return true;
}

bool ShowAcpi(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 8) return false;
  FieldList List(Out, Form.Name);
  WriteHid(Node.U32(0), List.Field());
  List.Hex(Node.U32(4));
  List.Close();
  return true;
}

// PciRoot(UID) and the other names of one ACPI HID.
bool ParseAcpiShort(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Uid;
  if (!OptionalNumber(Args, kMaxU32, 0, Uid)) return false;
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Form.Value, 4);
  Out.Little(Uid, 4);
  return true;
}

bool ShowAcpiShort(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 8 || Node.U32(0) != Form.Value) return false;
  FieldList List(Out, Form.Name);
  List.Hex(Node.U32(4));
  List.Close();
  return true;
}

bool ParseAcpiAdr(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Out.Begin(Form.Type, Form.SubType);
  do {
    UINT64 Adr;
    if (!RequiredNumber(Args, kMaxU32, Adr)) return false;
    Out.Little(Adr, 4);
  } while (!Args.Finished());
  return true;
}

bool ShowAcpiAdr(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength == 0 || Node.BodyLength % 4 != 0) return false;
  FieldList List(Out, Form.Name);
  for (UINTN Offset = 0; Offset < Node.BodyLength; Offset += 4) List.Hex(Node.U32(Offset));
  List.Close();
  return true;
}

constexpr UINTN kMacSize = 32;

bool ParseMac(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Span Address = Args.Next();
  UINT64 IfType;
  if (Address.Empty() || Address.Length() > 2 * kMacSize) return false;
  Out.Begin(Form.Type, Form.SubType);
  if (!WriteHexData(Address, Out)) return false;
  Out.Little(0, kMacSize - Address.Length() / 2);
  if (!OptionalNumber(Args, kMaxU8, 0, IfType)) return false;
  Out.Byte(IfType);
  return true;
}

bool ShowMac(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != kMacSize + 1) return false;
  FieldList List(Out, Form.Name);
  List.Field().HexData(Node.Body, Node.AllZero(6, kMacSize - 6) ? 6 : kMacSize);
  List.Hex(Node.U8(kMacSize));
  List.Close();
  return true;
}

// a.b.c.d with an optional :port.
bool ParseIpv4Address(Span Text, bool AllowPort, UINT64 &Address, UINT64 &Port) {
  Address = 0;
  Port = 0;
  const CHAR16 *Cursor = Text.Begin;
  for (UINTN Octet = 0; Octet < 4; Octet++) {
    Span Digits{Cursor, Cursor};
    while (Digits.End != Text.End && *Digits.End >= '0' && *Digits.End <= '9') Digits.End++;
    UINT64 Value;
    if (!ParseDecimal(Digits, kMaxU8, Value)) return false;
    Address |= Value << (8 * Octet);  // stored in the order written
    Cursor = Digits.End;
    if (Octet < 3 && (Cursor == Text.End || *Cursor++ != '.')) return false;
  }
  if (Cursor == Text.End) return true;
  return AllowPort && *Cursor == ':' && ParseDecimal({Cursor + 1, Text.End}, kMaxU16, Port);
}

bool OptionalIpv4Address(Fields &Args, bool AllowPort, UINT64 &Address, UINT64 &Port) {
  Span Field = Args.Next();
  if (Field.Empty()) {
    Address = Port = 0;
    return true;
  }
  return ParseIpv4Address(Field, AllowPort, Address, Port);
}

bool ParseIpv4(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Remote, RemotePort, Protocol = 0, Static = 0, Local, LocalPort, Gateway, Mask, Unused;
  if (!ParseIpv4Address(Args.Next(), true, Remote, RemotePort)) return false;
  Span ProtocolText = Args.Next();
  if (ProtocolText.Is("TCP")) {
    Protocol = 6;
  } else if (ProtocolText.Is("UDP")) {
    Protocol = 17;
  } else if (!ProtocolText.Empty() && !ParseNumber(ProtocolText, kMaxU16, Protocol)) {
    return false;
  }
  Span Type = Args.Next();
  if (Type.Is("Static")) {
    Static = 1;
  } else if (!Type.Empty() && !Type.Is("DHCP")) {
    return false;
  }
  if (!OptionalIpv4Address(Args, true, Local, LocalPort) || !OptionalIpv4Address(Args, false, Gateway, Unused) ||
      !OptionalIpv4Address(Args, false, Mask, Unused)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Local, 4);
  Out.Little(Remote, 4);
  Out.Little(LocalPort, 2);
  Out.Little(RemotePort, 2);
  Out.Little(Protocol, 2);
  Out.Byte(Static);
  Out.Little(Gateway, 4);
  Out.Little(Mask, 4);
  return true;
}

void WriteIpv4Address(const NodeView &Node, UINTN Offset, TextWriter &Out) {
  for (UINTN Octet = 0; Octet < 4; Octet++) {
    if (Octet != 0) Out.Char('.');
    Out.Decimal(Node.U8(Offset + Octet));
  }
}

void WritePort(UINT64 Port, TextWriter &Out) {
  if (Port != 0) {
    Out.Char(':');
    Out.Decimal(Port);
  }
}

bool ShowIpv4(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 23 || Node.U8(14) > 1) return false;
  FieldList List(Out, Form.Name);
  WriteIpv4Address(Node, 4, List.Field());
  WritePort(Node.U16(10), Out);
  UINT64 Protocol = Node.U16(12);
  if (Protocol == 6) {
    List.Field().Ascii("TCP");
  } else if (Protocol == 17) {
    List.Field().Ascii("UDP");
  } else {
    List.Hex(Protocol);
  }
  List.Field().Ascii(Node.U8(14) ? "Static" : "DHCP");
  WriteIpv4Address(Node, 0, List.Field());
  WritePort(Node.U16(8), Out);
  WriteIpv4Address(Node, 15, List.Field());
  WriteIpv4Address(Node, 19, List.Field());
  List.Close();
  return true;
}

// Parity codes 0-5 and stop-bit codes 0-3, by their text.
constexpr const char *kParityNames[] = {"D", "N", "E", "O", "M", "S"};
constexpr const char *kStopBitNames[] = {"D", "1", "1.5", "2"};

template <UINTN N>
bool ParseName(Span Text, const char *const (&Names)[N], UINT64 Default, UINT64 &Value) {
  if (Text.Empty()) {
    Value = Default;
    return true;
  }
  for (UINTN Index = 0; Index < N; Index++) {
    if (Text.Is(Names[Index])) {
      Value = Index;
      return true;
    }
  }
  return false;
}

bool ParseUart(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Baud, DataBits, Parity, StopBits;
  if (!OptionalNumber(Args, kMaxU64, 115200, Baud) || !OptionalNumber(Args, kMaxU8, 8, DataBits) ||
      !ParseName(Args.Next(), kParityNames, 1, Parity) || !ParseName(Args.Next(), kStopBitNames, 1, StopBits)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(0, 4);  // reserved
  Out.Little(Baud, 8);
  Out.Byte(DataBits);
  Out.Byte(Parity);
  Out.Byte(StopBits);
  return true;
}

bool ShowUart(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 15 || Node.U32(0) != 0 || Node.U8(13) > 5 || Node.U8(14) > 3) return false;
  FieldList List(Out, Form.Name);
  List.Decimal(Node.U64(4));
  List.Decimal(Node.U8(12));
  List.Field().Ascii(kParityNames[Node.U8(13)]);
  List.Field().Ascii(kStopBitNames[Node.U8(14)]);
  List.Close();
  return true;
}

bool ParseUsbClass(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Vendor, Product, Class, SubClass, Protocol;
  if (!OptionalNumber(Args, kMaxU16, kMaxU16, Vendor) || !OptionalNumber(Args, kMaxU16, kMaxU16, Product) ||
      !OptionalNumber(Args, kMaxU8, kMaxU8, Class) || !OptionalNumber(Args, kMaxU8, kMaxU8, SubClass) ||
      !OptionalNumber(Args, kMaxU8, kMaxU8, Protocol)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Vendor, 2);
  Out.Little(Product, 2);
  Out.Byte(Class);
  Out.Byte(SubClass);
  Out.Byte(Protocol);
  return true;
}

bool ShowUsbClass(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 7) return false;
  FieldList List(Out, Form.Name);
  List.Hex(Node.U16(0));
  List.Hex(Node.U16(2));
  for (UINTN Offset = 4; Offset < 7; Offset++) List.Hex(Node.U8(Offset));
  List.Close();
  return true;
}

// Characters a bare file name or a serial number may hold and still read back.
bool IsPlainTextChar(UINT64 Character) {
  return Character >= 0x20 && Character != '/' && Character != ',' && Character != '(' && Character != ')' &&
         Character != '"';
}

bool ParseUsbWwid(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Vendor, Product, Interface;
  if (!RequiredNumber(Args, kMaxU16, Vendor) || !RequiredNumber(Args, kMaxU16, Product) ||
      !RequiredNumber(Args, kMaxU16, Interface)) {
    return false;
  }
  Span Serial = Args.Next();
  if (Serial.Length() >= 1 && (Serial.Begin[0] == '"' || Serial.End[-1] == '"')) {
    if (Serial.Length() < 2 || Serial.Begin[0] != '"' || Serial.End[-1] != '"') return false;
    Serial = {Serial.Begin + 1, Serial.End - 1};
  }
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Interface, 2);
  Out.Little(Vendor, 2);
  Out.Little(Product, 2);
  for (const CHAR16 *Cursor = Serial.Begin; Cursor != Serial.End; Cursor++) Out.Little(*Cursor, 2);
  return true;
}

bool ShowUsbWwid(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength < 6 || Node.BodyLength % 2 != 0) return false;
  for (UINTN Offset = 6; Offset < Node.BodyLength; Offset += 2) {
    if (!IsPlainTextChar(Node.U16(Offset))) return false;
  }
  FieldList List(Out, Form.Name);
  List.Hex(Node.U16(2));
  List.Hex(Node.U16(4));
  List.Hex(Node.U16(0));
  List.Field().Char('"');
  for (UINTN Offset = 6; Offset < Node.BodyLength; Offset += 2) Out.Char(static_cast<CHAR16>(Node.U16(Offset)));
  Out.Char('"');
  List.Close();
  return true;
}

bool ParseSata(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Hba, Multiplier, Lun;
  if (!RequiredNumber(Args, kMaxU16, Hba) || !OptionalNumber(Args, kMaxU16, kMaxU16, Multiplier) ||
      !OptionalNumber(Args, kMaxU16, 0, Lun)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Hba, 2);
  Out.Little(Multiplier, 2);
  Out.Little(Lun, 2);
  return true;
}

// Eight hex bytes separated by '-', in memory order.
bool WriteEui64(Span Text, NodeWriter &Out) {
  if (Text.Length() != 23) return false;
  for (UINTN Index = 0; Index < 8; Index++) {
    const CHAR16 *Pair = Text.Begin + 3 * Index;
    if ((Index < 7 && Pair[2] != '-') || !WriteHexData({Pair, Pair + 2}, Out)) return false;
  }
  return true;
}

bool ParseNvme(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Namespace;
  if (!RequiredNumber(Args, kMaxU32, Namespace)) return false;
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Namespace, 4);
  return WriteEui64(Args.Next(), Out);
}

bool ShowNvme(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 12) return false;
  FieldList List(Out, Form.Name);
  List.Hex(Node.U32(0));
  TextWriter &Eui = List.Field();
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index != 0) Eui.Char('-');
    Eui.FixedHex(Node.U8(4 + Index), 2);
  }
  List.Close();
  return true;
}

// Hard-drive partitions: MBR (format and signature type 1, a 32-bit signature) or
// GPT (both 2, a GUID signature).
constexpr UINT8 kMbr = 1;
constexpr UINT8 kGpt = 2;

bool ParseHardDrive(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Partition, Signature = 0, Start, Size;
  if (!RequiredNumber(Args, kMaxU32, Partition)) return false;
  Span Kind = Args.Next();
  UINT8 Format = Kind.Is("MBR") ? kMbr : Kind.Is("GPT") ? kGpt : 0;
  if (Format == 0) return false;
  Span SignatureText = Args.Next();
  if (Format == kMbr && !ParseNumber(SignatureText, kMaxU32, Signature)) return false;
  if (!RequiredNumber(Args, kMaxU64, Start) || !RequiredNumber(Args, kMaxU64, Size)) return false;
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Partition, 4);
  Out.Little(Start, 8);
  Out.Little(Size, 8);
  if (Format == kGpt) {
    if (!WriteGuid(SignatureText, Out)) return false;
  } else {
    Out.Little(Signature, 4);
    Out.Little(0, 12);
  }
  Out.Byte(Format);
  Out.Byte(Format);
  return true;
}

bool ShowHardDrive(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 38) return false;
  UINT64 Format = Node.U8(36);
  if (Format != Node.U8(37) || (Format != kMbr && Format != kGpt) || (Format == kMbr && !Node.AllZero(24, 12))) {
    return false;
  }
  FieldList List(Out, Form.Name);
  List.Decimal(Node.U32(0));
  List.Field().Ascii(Format == kMbr ? "MBR" : "GPT");
  if (Format == kMbr) {
    List.Hex(Node.U32(20));
  } else {
    WriteGuidText(Node, 20, List.Field());
  }
  List.Hex(Node.U64(4));
  List.Hex(Node.U64(12));
  List.Close();
  return true;
}

// Generic forms: Path(Type,SubType,hex) and the per-type forms without Type.
bool ParseGeneric(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Type = Form.Type, SubType;
  if (Form.Type == 0 && (!RequiredNumber(Args, kMaxU8, Type) || Type == END_DEVICE_PATH_TYPE)) return false;
  if (!RequiredNumber(Args, kMaxU8, SubType)) return false;
  Out.Begin(static_cast<UINT8>(Type), static_cast<UINT8>(SubType));
  return WriteHexData(Args.Next(), Out);
}

constexpr UINT32 Sizes(UINT32 First, UINT32 Second = 0, UINT32 Third = 0) {
  return First | (Second << 4) | (Third << 8);
}

constexpr NodeForm kForms[] = {
    {"Pci", HARDWARE_DEVICE_PATH, HW_PCI_DP, ParsePci, ShowPci, 0},
    {"PcCard", HARDWARE_DEVICE_PATH, HW_PCCARD_DP, ParseIntegers, ShowIntegers, Sizes(1)},
    {"MemoryMapped", HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, ParseIntegers, ShowIntegers, Sizes(4, 8, 8)},
    {"VenHw", HARDWARE_DEVICE_PATH, HW_VENDOR_DP, ParseVendor, ShowVendor, 0},
    {"Ctrl", HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, ParseIntegers, ShowIntegers, Sizes(4)},
    {"BMC", HARDWARE_DEVICE_PATH, HW_BMC_DP, ParseIntegers, ShowIntegers, Sizes(1, 8)},
    {"PciRoot", ACPI_DEVICE_PATH, ACPI_DP, ParseAcpiShort, ShowAcpiShort, EISA_PNP_ID(0x0A03)},
    {"PcieRoot", ACPI_DEVICE_PATH, ACPI_DP, ParseAcpiShort, ShowAcpiShort, EISA_PNP_ID(0x0A08)},
    {"Floppy", ACPI_DEVICE_PATH, ACPI_DP, ParseAcpiShort, ShowAcpiShort, EISA_PNP_ID(0x0604)},
    {"Keyboard", ACPI_DEVICE_PATH, ACPI_DP, ParseAcpiShort, ShowAcpiShort, EISA_PNP_ID(0x0301)},
    {"Serial", ACPI_DEVICE_PATH, ACPI_DP, ParseAcpiShort, ShowAcpiShort, EISA_PNP_ID(0x0501)},
    {"ParallelPort", ACPI_DEVICE_PATH, ACPI_DP, ParseAcpiShort, ShowAcpiShort, EISA_PNP_ID(0x0401)},
    {"Acpi", ACPI_DEVICE_PATH, ACPI_DP, ParseAcpi, ShowAcpi, 0},
    {"AcpiAdr", ACPI_DEVICE_PATH, ACPI_ADR_DP, ParseAcpiAdr, ShowAcpiAdr, 0},
    {"Scsi", MESSAGING_DEVICE_PATH, MSG_SCSI_DP, ParseIntegers, ShowIntegers, Sizes(2, 2)},
    {"USB", MESSAGING_DEVICE_PATH, MSG_USB_DP, ParseIntegers, ShowIntegers, Sizes(1, 1)},
    {"VenMsg", MESSAGING_DEVICE_PATH, 0x0A, ParseVendor, ShowVendor, 0},
    {"MAC", MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, ParseMac, ShowMac, 0},
    {"IPv4", MESSAGING_DEVICE_PATH, MSG_IPv4_DP, ParseIpv4, ShowIpv4, 0},
    {"Uart", MESSAGING_DEVICE_PATH, MSG_UART_DP, ParseUart, ShowUart, 0},
    {"UsbClass", MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, ParseUsbClass, ShowUsbClass, 0},
    {"UsbWwid", MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, ParseUsbWwid, ShowUsbWwid, 0},
    {"Sata", MESSAGING_DEVICE_PATH, MSG_SATA_DP, ParseSata, ShowIntegers, Sizes(2, 2, 2)},
    {"NVMe", MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, ParseNvme, ShowNvme, 0},
    {"HD", MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, ParseHardDrive, ShowHardDrive, 0},
    {"VenMedia", MEDIA_DEVICE_PATH, 0x03, ParseVendor, ShowVendor, 0},
    {"FvFile", MEDIA_DEVICE_PATH, 0x06, ParseGuidOnly, ShowGuidOnly, 0},
    {"Fv", MEDIA_DEVICE_PATH, 0x07, ParseGuidOnly, ShowGuidOnly, 0},
    {"Path", 0, 0, ParseGeneric, nullptr, 0},
    {"HardwarePath", HARDWARE_DEVICE_PATH, 0, ParseGeneric, nullptr, 0},
    {"AcpiPath", ACPI_DEVICE_PATH, 0, ParseGeneric, nullptr, 0},
    {"Msg", MESSAGING_DEVICE_PATH, 0, ParseGeneric, nullptr, 0},
    {"MediaPath", MEDIA_DEVICE_PATH, 0, ParseGeneric, nullptr, 0},
};

const NodeForm *FindForm(Span Name) {
  for (const NodeForm &Form : kForms) {
    if (Name.Is(Form.Name)) return &Form;
  }
  return nullptr;
}

void WriteGeneric(const NodeView &Node, TextWriter &Out) {
  static constexpr const char *kTypeNames[] = {nullptr, "HardwarePath", "AcpiPath", "Msg", "MediaPath"};
  const char *Name = Node.Type < 5 ? kTypeNames[Node.Type] : nullptr;
  FieldList List(Out, Name != nullptr ? Name : "Path");
  if (Name == nullptr) List.Hex(Node.Type);
  List.Hex(Node.SubType);
  List.Field().HexData(Node.Body, Node.BodyLength);
  List.Close();
}

// A file-path node written as its bare string, when that string reads back as the
// same node: one terminating null and only plain characters before it.
bool ShowFilePath(const NodeView &Node, TextWriter &Out) {
  if (Node.Type != MEDIA_DEVICE_PATH || Node.SubType != MEDIA_FILEPATH_DP || Node.BodyLength < 4 ||
      Node.BodyLength % 2 != 0 || Node.U16(Node.BodyLength - 2) != 0) {
    return false;
  }
  for (UINTN Offset = 0; Offset + 2 < Node.BodyLength; Offset += 2) {
    if (!IsPlainTextChar(Node.U16(Offset))) return false;
  }
  for (UINTN Offset = 0; Offset + 2 < Node.BodyLength; Offset += 2) Out.Char(static_cast<CHAR16>(Node.U16(Offset)));
  return true;
}

void WriteNode(const NodeView &Node, TextWriter &Out) {
  if (ShowFilePath(Node, Out)) return;
  for (const NodeForm &Form : kForms) {
    if (Form.Show != nullptr && Form.Type == Node.Type && Form.SubType == Node.SubType && Form.Show(Form, Node, Out)) {
      return;
    }
  }
  WriteGeneric(Node, Out);
}

bool ParseFilePath(Span Text, NodeWriter &Out) {
  Out.Begin(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
  for (const CHAR16 *Cursor = Text.Begin; Cursor != Text.End; Cursor++) Out.Little(*Cursor, 2);
  Out.Little(0, 2);
  return Out.Finish();
}

bool ParseNode(Span Text, NodeWriter &Out) {
  if (Text.Empty()) return false;
  Span Name{Text.Begin, Text.Begin};
  while (Name.End != Text.End && *Name.End != '(') Name.End++;
  const NodeForm *Form = Name.End != Text.End ? FindForm(Name) : nullptr;
  if (Form == nullptr) return ParseFilePath(Text, Out);
  if (Text.End[-1] != ')') return false;
  Fields Args{Name.End + 1, Text.End - 1};
  return Form->Parse(*Form, Args, Out) && Args.Finished() && Out.Finish();
}

// The end of the node starting at Cursor: the next '/' or ',' outside parentheses,
// or the terminator. Null when the parentheses do not balance.
const CHAR16 *NodeEnd(const CHAR16 *Cursor) {
  UINTN Depth = 0;
  for (; *Cursor != 0; Cursor++) {
    if (*Cursor == '(') {
      Depth++;
    } else if (*Cursor == ')') {
      if (Depth == 0) return nullptr;
      Depth--;
    } else if (Depth == 0 && (*Cursor == '/' || *Cursor == ',')) {
      break;
    }
  }
  return Depth == 0 ? Cursor : nullptr;
}

void WriteEndNode(NodeWriter &Out, UINT8 SubType) {
  Out.Begin(END_DEVICE_PATH_TYPE, SubType);
  Out.Finish();
}

}  // namespace

UINTN DevicePathFromText(const CHAR16 *Text, VOID *Buffer, UINTN Capacity) {
  if (Text == nullptr || *Text == 0) return 0;
  NodeWriter Out{static_cast<UINT8 *>(Buffer), Buffer != nullptr ? Capacity : 0};
  const CHAR16 *Cursor = Text;
  for (;;) {
    const CHAR16 *End = NodeEnd(Cursor);
    if (End == nullptr || !ParseNode({Cursor, End}, Out)) return 0;
    if (*End == 0) break;
    if (*End == ',') WriteEndNode(Out, END_INSTANCE_DEVICE_PATH_SUBTYPE);
    Cursor = End + 1;
  }
  WriteEndNode(Out, END_ENTIRE_DEVICE_PATH_SUBTYPE);
  return Out.Size;
}

UINTN DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxPathSize, CHAR16 *Buffer, UINTN Capacity) {
  if (Path == nullptr) return 0;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  TextWriter Out{Buffer, Buffer != nullptr ? Capacity : 0};
  bool InstanceStart = true;
  bool AfterInstanceEnd = false;
  for (UINTN Offset = 0;;) {
    if (MaxPathSize - Offset < kHeaderSize) return 0;
    NodeView Node{Bytes[Offset], Bytes[Offset + 1], Bytes + Offset + kHeaderSize, 0};
    UINTN Length = static_cast<UINTN>(Bytes[Offset + 2]) | (static_cast<UINTN>(Bytes[Offset + 3]) << 8);
    if (Length < kHeaderSize || Length > MaxPathSize - Offset) return 0;
    Node.BodyLength = Length - kHeaderSize;
    Offset += Length;
    if (Node.Type == END_DEVICE_PATH_TYPE) {
      // Only the two end nodes, header-sized; an instance may not be empty.
      if (Length != kHeaderSize || (InstanceStart && (AfterInstanceEnd || Node.SubType != END_ENTIRE_DEVICE_PATH_SUBTYPE))) {
        return 0;
      }
      if (Node.SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
      if (Node.SubType != END_INSTANCE_DEVICE_PATH_SUBTYPE) return 0;
      Out.Char(',');
      InstanceStart = AfterInstanceEnd = true;
      continue;
    }
    if (!InstanceStart) Out.Char('/');
    WriteNode(Node, Out);
    InstanceStart = false;
  }
  if (Out.Capacity > 0) {
    Out.Buffer[Out.Count < Out.Capacity ? Out.Count : Out.Capacity - 1] = 0;
  }
  return Out.Count + 1;
}
