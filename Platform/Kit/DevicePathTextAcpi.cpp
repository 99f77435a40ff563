// ACPI nodes (type 2): HID/UID nodes and their short names, the expanded node with
// its strings, and _ADR.
#include "DevicePathTextForms.h"

namespace DevicePathText {
namespace {

// Converts ACPI device path nodes between text and bytes, with a parser and a show function behind
// each entry of the form table. Parsers take fields in text order but emit them in body order, and
// leave the length bytes for NodeWriter::Finish. Show functions run their checks before creating a
// FieldList, because its constructor already writes the name and a refusal must leave the output
// untouched. The expanded-node forms share one writer and one splitter for the three trailing
// strings, so both directions agree on their order.
bool ParseAcpi(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Hid, Uid;
  if (!ParseHid(Args.Next(), Hid) || !OptionalNumber(Args, kMaxU32, 0, Uid)) return false;
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Hid, 4);
  Out.Little(Uid, 4);
  return true;
}

// Takes any HID, so the named forms must be tried first. The UID is written even when it is 0,
// although the parser lets it be left out.
bool ShowAcpi(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 8) return false;
  FieldList List(Out, Form.Name);
  WriteHid(Node.U32(0), List.Field());
  List.Hex(Node.U32(4));
  List.Close();
  return true;
}

// The expanded node: HID, UID, CID, then the HID, UID and CID strings, each
// null-terminated.
constexpr UINTN kExpandedFixed = 12;
// Numbered in body order, which SplitStrings relies on. The AcpiEx text puts the CID string before
// the UID string, so these values must not be reordered to match it.
enum ExpandedString : UINTN { kHidString, kUidString, kCidString };

// Offsets count from the start of the body, not of the node header, and lengths leave out the
// null. The contents are only complete after SplitStrings returns true.
struct ExpandedStrings {
  UINTN Offset[3];
  UINTN Length[3];
};

// False when the strings do not fill the body exactly or hold other characters.
bool SplitStrings(const NodeView &Node, ExpandedStrings &Strings) {
  UINTN Offset = kExpandedFixed;
  for (UINTN Index = 0; Index < 3; Index++) {
    // Runs before the string is read, so a body that ends early is refused. It also proves the
    // body is longer than 12 bytes, which lets callers read the three fixed numbers without a
    // check of their own.
    if (Offset >= Node.BodyLength) return false;
    Strings.Offset[Index] = Offset;
    Strings.Length[Index] = Node.PlainStringLength(Offset);
    // An unterminated or non-plain string is reported as a length past the body; it must be
    // refused before it is added to Offset.
    if (Strings.Length[Index] >= Node.BodyLength) return false;
    Offset += Strings.Length[Index] + 1;
  }
  // Three empty strings sit at offsets 12, 13 and 14 and end at 15, so the smallest accepted body
  // is 15 bytes. Bytes after the third null have no place in the text and cause a refusal.
  return Offset == Node.BodyLength;
}

// Parameters follow the body order HID, UID, CID, so callers reading text order must rearrange
// them. An empty span still writes its null. When a string is rejected, the bytes before it are
// already in Out.
bool WriteExpanded(UINT64 Hid, UINT64 Uid, UINT64 Cid, Span HidString, Span UidString, Span CidString,
                   NodeWriter &Out) {
  Out.Begin(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP);
  Out.Little(Hid, 4);
  Out.Little(Uid, 4);
  Out.Little(Cid, 4);
  return WriteAscii(HidString, Terminator::Null, Out) && WriteAscii(UidString, Terminator::Null, Out) &&
         WriteAscii(CidString, Terminator::Null, Out);
}

void WriteString(const NodeView &Node, const ExpandedStrings &Strings, ExpandedString Which, TextWriter &Out) {
  WriteAsciiText(Node, Strings.Offset[Which], Strings.Length[Which], Out);
}

// AcpiEx(HID,CID,UID,HIDSTR,CIDSTR,UIDSTR)
bool ParseExpanded(const NodeForm &, Fields &Args, NodeWriter &Out) {
  UINT64 Hid, Cid, Uid;
  // The fields are consumed left to right by the || chain, so the order of these calls is the
  // order of the text.
  if (!ParseHid(Args.Next(), Hid) || !ParseHid(Args.Next(), Cid) || !RequiredNumber(Args, kMaxU32, Uid)) {
    return false;
  }
  // Strings left off the end arrive as empty spans: AcpiEx(PNP0A03,0,0) gives a body of 12 + 3 =
  // 15 bytes.
  Span HidString = Args.Next(), CidString = Args.Next(), UidString = Args.Next();
  return WriteExpanded(Hid, Uid, Cid, HidString, UidString, CidString, Out);
}

bool ShowExpanded(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  ExpandedStrings Strings;
  if (!SplitStrings(Node, Strings)) return false;
  FieldList List(Out, Form.Name);
  WriteHid(Node.U32(0), List.Field());
  WriteHid(Node.U32(8), List.Field());
  List.Hex(Node.U32(4));
  WriteString(Node, Strings, kHidString, List.Field());
  WriteString(Node, Strings, kCidString, List.Field());
  WriteString(Node, Strings, kUidString, List.Field());
  List.Close();
  return true;
}

// AcpiExp(HID,CID,UIDSTR): the expanded node with only a UID string.
bool ParseExpandedUidString(const NodeForm &, Fields &Args, NodeWriter &Out) {
  UINT64 Hid, Cid;
  if (!ParseHid(Args.Next(), Hid) || !ParseHid(Args.Next(), Cid)) return false;
  // The numeric UID is 0 and the other two strings are empty, exactly what OnlyUidString demands
  // when the node is shown again.
  return WriteExpanded(Hid, 0, Cid, {}, Args.Next(), {}, Out);
}

// Fills Strings as well as testing the node. SplitStrings has to come first, since it establishes
// that the fixed fields and the lengths can be read.
bool OnlyUidString(const NodeView &Node, ExpandedStrings &Strings) {
  return SplitStrings(Node, Strings) && Node.U32(4) == 0 && Strings.Length[kHidString] == 0 &&
         Strings.Length[kCidString] == 0;
}

bool ShowExpandedUidString(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  ExpandedStrings Strings;
  if (!OnlyUidString(Node, Strings)) return false;
  FieldList List(Out, Form.Name);
  WriteHid(Node.U32(0), List.Field());
  WriteHid(Node.U32(8), List.Field());
  WriteString(Node, Strings, kUidString, List.Field());
  List.Close();
  return true;
}

// PciRoot(UID) and the other names of one ACPI HID; the root bridges also take a
// UID string, which makes an expanded node with no CID.
bool IsNumberText(Span Text) { return !Text.Empty() && Text.Begin[0] >= '0' && Text.Begin[0] <= '9'; }

bool ParseAcpiShort(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Uid;
  if (!OptionalNumber(Args, kMaxU32, 0, Uid)) return false;
  // The subtype is fixed instead of taken from Form, because ParseRootBridge also serves table
  // entries with the extended subtype.
  Out.Begin(Form.Type, ACPI_DP);
  Out.Little(Form.Value, 4);
  Out.Little(Uid, 4);
  return true;
}

bool ParseRootBridge(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Span Uid = Args.Next();
  if (Uid.Empty() || IsNumberText(Uid)) {
    // The field has already been taken from Args, so it is wrapped as a list of its own for
    // ParseAcpiShort. Text that starts with a digit must be a valid number: PciRoot(1A) fails and
    // does not become a string.
    Fields Number{Uid.Begin, Uid.End};
    return ParseAcpiShort(Form, Number, Out);
  }
  return WriteExpanded(Form.Value, 0, 0, {}, Uid, {}, Out);
}

bool ShowAcpiShort(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 8 || Node.U32(0) != Form.Value) return false;
  FieldList List(Out, Form.Name);
  List.Hex(Node.U32(4));
  List.Close();
  return true;
}

bool ShowRootBridgeString(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  ExpandedStrings Strings;
  // The text has no room for a CID, so a node with a nonzero one is left to AcpiExp.
  if (!OnlyUidString(Node, Strings) || Node.U32(0) != Form.Value || Node.U32(8) != 0) return false;
  UINTN Length = Strings.Length[kUidString];
  const UINT8 *First = Node.Body + Strings.Offset[kUidString];
  // An empty string would read back as UID 0 and one starting with a digit as a number, both
  // making a short node, so these are also left to AcpiExp.
  if (Length == 0 || (*First >= '0' && *First <= '9')) return false;
  FieldList List(Out, Form.Name);
  WriteString(Node, Strings, kUidString, List.Field());
  List.Close();
  return true;
}

bool ParseAcpiAdr(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Out.Begin(Form.Type, Form.SubType);
  // At least one value is required, and a trailing comma fails because it leaves one more, empty
  // field. AcpiAdr(1,2) gives an 8-byte body.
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

constexpr UINT8 kAcpi = ACPI_DEVICE_PATH;

// The first show function that accepts a node wins, so specific names precede general ones: HID
// PNP0501 with UID 1 is shown as Serial(0x1), not through Acpi. AcpiEx stays last of its subtype
// because it takes whatever SplitStrings accepts.
constexpr NodeForm kForms[] = {
    {"PciRoot", kAcpi, ACPI_DP, ParseRootBridge, ShowAcpiShort, EISA_PNP_ID(0x0A03)},
    {"PcieRoot", kAcpi, ACPI_DP, ParseRootBridge, ShowAcpiShort, EISA_PNP_ID(0x0A08)},
    {"Floppy", kAcpi, ACPI_DP, ParseAcpiShort, ShowAcpiShort, EISA_PNP_ID(0x0604)},
    {"Keyboard", kAcpi, ACPI_DP, ParseAcpiShort, ShowAcpiShort, EISA_PNP_ID(0x0301)},
    {"Serial", kAcpi, ACPI_DP, ParseAcpiShort, ShowAcpiShort, EISA_PNP_ID(0x0501)},
    {"ParallelPort", kAcpi, ACPI_DP, ParseAcpiShort, ShowAcpiShort, EISA_PNP_ID(0x0401)},
    {"Acpi", kAcpi, ACPI_DP, ParseAcpi, ShowAcpi},
    // The root bridges named by a UID string: read through the entries above.
    {"PciRoot", kAcpi, ACPI_EXTENDED_DP, ParseRootBridge, ShowRootBridgeString, EISA_PNP_ID(0x0A03)},
    {"PcieRoot", kAcpi, ACPI_EXTENDED_DP, ParseRootBridge, ShowRootBridgeString, EISA_PNP_ID(0x0A08)},
    {"AcpiExp", kAcpi, ACPI_EXTENDED_DP, ParseExpandedUidString, ShowExpandedUidString},
    {"AcpiEx", kAcpi, ACPI_EXTENDED_DP, ParseExpanded, ShowExpanded},
    {"AcpiAdr", kAcpi, ACPI_ADR_DP, ParseAcpiAdr, ShowAcpiAdr},
};

}  // namespace

FormTable AcpiForms() { return TableOf(kForms); }

}  // namespace DevicePathText
