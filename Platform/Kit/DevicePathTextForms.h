// The pieces the device-path text conversion is built from, shared by the files
// that hold the node forms of each node type (DevicePathText*.cpp): text fields in,
// node bytes out, node bytes in, text out, and the form table entry.
//
// A form's parser reads the fields of "Name(fields)" and writes the whole node but
// its length; a form's writer writes the node's text, or returns false without
// writing when the form cannot express the node exactly, so that the next form of
// the same type and subtype, or the generic form, gets it.
#pragma once
#include <Library/DevicePathTextLib.h>

namespace DevicePathText {

constexpr UINT64 kMaxU8 = 0xFF;
constexpr UINT64 kMaxU16 = 0xFFFF;
constexpr UINT64 kMaxU32 = 0xFFFFFFFF;
constexpr UINT64 kMaxU64 = ~0ULL;

// ---------------------------------------------------------------------------
// Text input

struct Span {
  const CHAR16 *Begin = nullptr;
  const CHAR16 *End = nullptr;

  UINTN Length() const { return static_cast<UINTN>(End - Begin); }
  bool Empty() const { return Begin == End; }
  bool Is(const char *Word) const;
};

// The comma-separated fields of a node's argument text.
struct Fields {
  const CHAR16 *Cursor;
  const CHAR16 *End;
  bool Done = false;

  // The next field; an empty span once the fields run out.
  Span Next();
  // The rest of the argument text, commas included, as one field.
  Span Rest();
  // True when every field has been taken.
  bool Finished() const { return Done; }
};

// A name for a value of a field, such as "TCP" for protocol 6.
struct Keyword {
  const char *Name;
  UINT64 Value;
};

bool ParseHexDigits(Span Text, UINT64 &Value);
bool ParseDecimal(Span Text, UINT64 Max, UINT64 &Value);
// Decimal, or hexadecimal after 0x; at most Max.
bool ParseNumber(Span Text, UINT64 Max, UINT64 &Value);
bool RequiredNumber(Fields &Args, UINT64 Max, UINT64 &Value);
bool OptionalNumber(Fields &Args, UINT64 Max, UINT64 Default, UINT64 &Value);
// One of the names, or a number up to Max (with Max kNamesOnly, names only);
// Default when the text is empty.
constexpr UINT64 kNamesOnly = 0;
bool ParseKeyword(Span Text, const Keyword *Names, UINTN Count, UINT64 Max, UINT64 Default, UINT64 &Value);
template <UINTN N>
bool ParseKeyword(Span Text, const Keyword (&Names)[N], UINT64 Max, UINT64 Default, UINT64 &Value) {
  return ParseKeyword(Text, Names, N, Max, Default, Value);
}
// EISA id such as PNP0A03, or a number.
bool ParseHid(Span Text, UINT64 &Hid);

// Characters a bare file name or a string field may hold and still read back.
bool IsPlainTextChar(UINT64 Character);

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
  // Most significant byte first.
  void Big(UINT64 Value, UINTN Bytes) {
    for (UINTN Index = Bytes; Index > 0; Index--) {
      Byte(Index <= 8 ? Value >> (8 * (Index - 1)) : 0);
    }
  }
  void Begin(UINT8 Type, UINT8 SubType) {
    NodeStart = Size;
    Byte(Type);
    Byte(SubType);
    Little(0, 2);
  }
  // Writes the node's length into its header; false when it does not fit 16 bits.
  bool Finish();
};

// Hex data: pairs of digits, each a byte in memory order.
bool WriteHexData(Span Text, NodeWriter &Out);
// Exactly Bytes bytes of hex data.
bool WriteHexBytes(Span Text, UINTN Bytes, NodeWriter &Out);
// aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee: the first three groups little-endian, the
// last eight bytes in the order written.
bool WriteGuid(Span Text, NodeWriter &Out);
void WriteGuidValue(const EFI_GUID &Guid, NodeWriter &Out);
// Printable ASCII text, one byte a character, with a terminating null when asked.
enum class Terminator : UINT8 { None, Null };
bool WriteAscii(Span Text, Terminator End, NodeWriter &Out);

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
  void FixedHex(UINT64 Value, UINTN Digits);
  void Hex(UINT64 Value);  // 0x and upper-case digits
  void LowerHex(UINT64 Value);  // digits only, lower case, no leading zeros
  void Decimal(UINT64 Value);
  void HexData(const UINT8 *Bytes, UINTN Length);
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
  UINT64 Big(UINTN Offset, UINTN Bytes) const {
    UINT64 Value = 0;
    for (UINTN Index = 0; Index < Bytes; Index++) {
      Value = (Value << 8) | Body[Offset + Index];
    }
    return Value;
  }
  UINT64 U8(UINTN Offset) const { return Body[Offset]; }
  UINT64 U16(UINTN Offset) const { return Little(Offset, 2); }
  UINT64 U32(UINTN Offset) const { return Little(Offset, 4); }
  UINT64 U64(UINTN Offset) const { return Little(Offset, 8); }
  bool AllZero(UINTN Offset, UINTN Length) const;
  bool HasGuid(UINTN Offset, const EFI_GUID &Guid) const;
  // The length of the null-terminated ASCII string at Offset, when it ends inside
  // the body and holds only plain characters; otherwise a value past the body.
  UINTN PlainStringLength(UINTN Offset) const;
  // True when the Length bytes at Offset are plain characters.
  bool IsPlainAscii(UINTN Offset, UINTN Length) const;
};

void WriteGuidText(const NodeView &Node, UINTN Offset, TextWriter &Out);
void WriteAsciiText(const NodeView &Node, UINTN Offset, UINTN Length, TextWriter &Out);
void WriteHid(UINT64 Hid, TextWriter &Out);
void WriteKeyword(UINT64 Value, const Keyword *Names, UINTN Count, TextWriter &Out);
template <UINTN N>
void WriteKeyword(UINT64 Value, const Keyword (&Names)[N], TextWriter &Out) {
  WriteKeyword(Value, Names, N, Out);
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

// One field of a form whose body is a fixed sequence of fields in text order.
enum class FieldText : UINT8 {
  Hex,        // little-endian integer, written 0x...
  BigEndian,  // bytes read as one number, most significant first, written 0x and every digit
  Bytes,      // hex data in memory order, exactly Size bytes
  Guid,       // a GUID, Size 16
  Named,      // little-endian integer, written by its name when it has one, else 0x...
  Hidden,     // not in the text: always Value (a reserved or implied field)
  VendorGuid, // not in the text: the form's vendor GUID, Size 16
};

struct LayoutField {
  UINT8 Size;
  FieldText Text;
  bool Optional = false;
  UINT64 Value = 0;  // the default of an optional field, or the value of a hidden one
  const Keyword *Names = nullptr;
  UINTN NameCount = 0;
};

template <UINTN N>
constexpr LayoutField NamedField(UINT8 Size, const Keyword (&Names)[N], bool Optional = false, UINT64 Default = 0) {
  return {Size, FieldText::Named, Optional, Default, Names, N};
}
constexpr LayoutField kVendorGuidField = {16, FieldText::VendorGuid};
constexpr LayoutField kGuidLayout[] = {{16, FieldText::Guid}};

struct NodeForm;
using ParseFn = bool (*)(const NodeForm &Form, Fields &Args, NodeWriter &Out);
using ShowFn = bool (*)(const NodeForm &Form, const NodeView &Node, TextWriter &Out);

struct NodeForm {
  const char *Name;
  UINT8 Type;
  UINT8 SubType;
  ParseFn Parse;
  ShowFn Show;                      // null for forms only read
  UINT32 Value = 0;                 // a constant of the form, such as the HID of a short ACPI name
  const EFI_GUID *Guid = nullptr;   // the vendor GUID of a vendor-defined form
  const LayoutField *Layout = nullptr;
  UINTN LayoutCount = 0;
};

bool ParseLayout(const NodeForm &Form, Fields &Args, NodeWriter &Out);
bool ShowLayout(const NodeForm &Form, const NodeView &Node, TextWriter &Out);

template <UINTN N>
constexpr NodeForm LayoutForm(const char *Name, UINT8 Type, UINT8 SubType, const LayoutField (&Layout)[N],
                              const EFI_GUID *Guid = nullptr) {
  return {Name, Type, SubType, ParseLayout, ShowLayout, 0, Guid, Layout, N};
}

struct FormTable {
  const NodeForm *Forms;
  UINTN Count;
};

template <UINTN N>
constexpr FormTable TableOf(const NodeForm (&Forms)[N]) {
  return {Forms, N};
}

// Guid[,hex]: the vendor-defined node of any type.
bool ParseVendor(const NodeForm &Form, Fields &Args, NodeWriter &Out);
bool ShowVendor(const NodeForm &Form, const NodeView &Node, TextWriter &Out);

// The forms of each node type, in the order their writers are tried.
FormTable HardwareForms();
FormTable AcpiForms();
FormTable MessagingForms();
FormTable NetworkForms();
FormTable SasForms();
FormTable VendorForms();
FormTable MediaForms();

}  // namespace DevicePathText
