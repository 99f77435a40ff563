// Device path <-> text conversion without the pool (see DevicePathTextLib.h).
//
// The node forms sit in one table a node type (DevicePathText*.cpp). Text to path
// looks a node's name up in them and lets the form's parser write the body; path
// to text tries the forms of the node's type and subtype in table order and falls
// back to the generic form when none can express the node exactly.
#include "DevicePathTextForms.h"

using namespace DevicePathText;

namespace {

constexpr UINTN kHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// Generic forms: Path(Type,SubType,hex) and the per-type forms without Type.
bool ParseGeneric(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Type = Form.Type, SubType;
  if (Form.Type == 0 && (!RequiredNumber(Args, kMaxU8, Type) || Type == END_DEVICE_PATH_TYPE)) return false;
  if (!RequiredNumber(Args, kMaxU8, SubType)) return false;
  Out.Begin(static_cast<UINT8>(Type), static_cast<UINT8>(SubType));
  return WriteHexData(Args.Next(), Out);
}

constexpr NodeForm kGenericForms[] = {
    {"Path", 0, 0, ParseGeneric, nullptr},
    {"HardwarePath", HARDWARE_DEVICE_PATH, 0, ParseGeneric, nullptr},
    {"AcpiPath", ACPI_DEVICE_PATH, 0, ParseGeneric, nullptr},
    {"Msg", MESSAGING_DEVICE_PATH, 0, ParseGeneric, nullptr},
    {"MediaPath", MEDIA_DEVICE_PATH, 0, ParseGeneric, nullptr},
    {"BbsPath", BBS_DEVICE_PATH, 0, ParseGeneric, nullptr},
};

FormTable GenericForms() { return TableOf(kGenericForms); }

// In the order the writers are tried: within a type and subtype, the forms that
// say most come first.
constexpr FormTable (*kTables[])() = {HardwareForms, AcpiForms, MessagingForms, NetworkForms,
                                      SasForms,      VendorForms, MediaForms,   GenericForms};

const NodeForm *FindForm(Span Name) {
  for (auto Table : kTables) {
    FormTable Forms = Table();
    for (UINTN Index = 0; Index < Forms.Count; Index++) {
      if (Name.Is(Forms.Forms[Index].Name)) return &Forms.Forms[Index];
    }
  }
  return nullptr;
}

void WriteGeneric(const NodeView &Node, TextWriter &Out) {
  static constexpr const char *kTypeNames[] = {nullptr, "HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath"};
  const char *Name = Node.Type < sizeof kTypeNames / sizeof kTypeNames[0] ? kTypeNames[Node.Type] : nullptr;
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
  for (auto Table : kTables) {
    FormTable Forms = Table();
    for (UINTN Index = 0; Index < Forms.Count; Index++) {
      const NodeForm &Form = Forms.Forms[Index];
      if (Form.Show != nullptr && Form.Type == Node.Type && Form.SubType == Node.SubType &&
          Form.Show(Form, Node, Out)) {
        return;
      }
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

// The name of a node written Name(...), or an empty span.
Span NodeName(Span Text) {
  Span Name{Text.Begin, Text.Begin};
  while (Name.End != Text.End && *Name.End != '(') Name.End++;
  return Name.End != Text.End ? Name : Span{};
}

bool ParseNode(Span Text, NodeWriter &Out) {
  if (Text.Empty()) return false;
  Span Name = NodeName(Text);
  const NodeForm *Form = Name.Empty() ? nullptr : FindForm(Name);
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

BOOLEAN DevicePathTextUnknownNode(const CHAR16 *Text, UINTN *Position) {
  if (Text == nullptr) return FALSE;
  for (const CHAR16 *Cursor = Text;;) {
    const CHAR16 *End = NodeEnd(Cursor);
    if (End == nullptr) return FALSE;
    Span Name = NodeName({Cursor, End});
    if (!Name.Empty() && FindForm(Name) == nullptr) {
      if (Position != nullptr) *Position = static_cast<UINTN>(Cursor - Text);
      return TRUE;
    }
    if (*End == 0) return FALSE;
    Cursor = End + 1;
  }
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
