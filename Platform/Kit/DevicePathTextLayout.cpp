// Forms whose body is a fixed sequence of fields, each written in text order.
#include "DevicePathTextForms.h"

namespace DevicePathText {

// Parses and shows nodes from a table of field sizes and kinds instead of code for each form. Both
// directions walk the layout in order, so the text order and the body order of such a form are the
// same. Hidden and vendor GUID fields take no text: parsing writes their fixed value, and showing
// first checks that the node holds it. Numbers are limited to what the field's size can hold, with
// 8 bytes handled apart because a 64-bit shift is undefined.
static UINT64 MaxOfSize(UINTN Bytes) { return Bytes >= 8 ? kMaxU64 : (1ULL << (8 * Bytes)) - 1; }

static bool IsHidden(const LayoutField &Field) {
  return Field.Text == FieldText::Hidden || Field.Text == FieldText::VendorGuid;
}

static bool ParseField(const NodeForm &Form, const LayoutField &Field, Span Text, NodeWriter &Out) {
  UINT64 Value = Field.Value;
  switch (Field.Text) {
    case FieldText::Hidden:
      Out.Little(Value, Field.Size);
      return true;
    case FieldText::VendorGuid:
      WriteGuidValue(*Form.Guid, Out);
      return true;
    case FieldText::Named:
      if (!ParseKeyword(Text, Field.Names, Field.NameCount, MaxOfSize(Field.Size), Field.Value, Value)) return false;
      // ParseKeyword accepts empty text and supplies the default, so a required field has to be
      // refused separately.
      if (Text.Empty() && !Field.Optional) return false;
      Out.Little(Value, Field.Size);
      return true;
    case FieldText::Bytes:
      return WriteHexBytes(Text, Field.Size, Out);
    case FieldText::Guid:
      return WriteGuid(Text, Out);
    case FieldText::BigEndian:
    case FieldText::Hex:
      // Empty text in an optional field skips the parse and leaves Value at the field's default.
      if ((!Text.Empty() || !Field.Optional) && !ParseNumber(Text, MaxOfSize(Field.Size), Value)) return false;
      if (Field.Text == FieldText::BigEndian) {
        Out.Big(Value, Field.Size);
      } else {
        Out.Little(Value, Field.Size);
      }
      return true;
  }
  return false;
}

bool ParseLayout(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Out.Begin(Form.Type, Form.SubType);
  bool AnyText = false;
  for (UINTN Index = 0; Index < Form.LayoutCount; Index++) {
    const LayoutField &Field = Form.Layout[Index];
    // Calling Next for a hidden field would use up the text of the following visible one.
    Span Text = IsHidden(Field) ? Span{} : Args.Next();
    AnyText = AnyText || !IsHidden(Field);
    if (!ParseField(Form, Field, Text, Out)) return false;
  }
  // For a form without visible fields, this Next also takes the one empty field, so that Args
  // counts as finished.
  return AnyText || Args.Next().Empty();  // a form without fields is written Name()
}

// True when the node has the layout's length and holds each hidden field's value.
static bool FitsLayout(const NodeForm &Form, const NodeView &Node) {
  UINTN Offset = 0;
  for (UINTN Index = 0; Index < Form.LayoutCount; Offset += Form.Layout[Index++].Size) {
    const LayoutField &Field = Form.Layout[Index];
    // Must precede the comparisons below, which read the field's bytes. For a 1 + 8 byte layout,
    // an 8-byte body fails at the second field.
    if (Offset + Field.Size > Node.BodyLength) return false;
    if ((Field.Text == FieldText::Hidden && Node.Little(Offset, Field.Size) != Field.Value) ||
        (Field.Text == FieldText::VendorGuid && !Node.HasGuid(Offset, *Form.Guid))) {
      return false;
    }
  }
  // A longer body is refused too, since its extra bytes would be lost in the text.
  return Offset == Node.BodyLength;
}

bool ShowLayout(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  // Has to pass before the FieldList writes the name; the reads below rely on its bounds.
  if (!FitsLayout(Form, Node)) return false;
  FieldList List(Out, Form.Name);
  UINTN Offset = 0;
  for (UINTN Index = 0; Index < Form.LayoutCount; Offset += Form.Layout[Index++].Size) {
    const LayoutField &Field = Form.Layout[Index];
    switch (Field.Text) {
      case FieldText::Hidden:
      case FieldText::VendorGuid:
        break;
      case FieldText::Named:
        WriteKeyword(Node.Little(Offset, Field.Size), Field.Names, Field.NameCount, List.Field());
        break;
      case FieldText::Hex:
        List.Hex(Node.Little(Offset, Field.Size));
        break;
      case FieldText::BigEndian:
        List.Field().Ascii("0x");
        // Goes straight to Out because Field has already placed the comma; another Field call
        // would split the number in two.
        Out.FixedHex(Node.Big(Offset, Field.Size), 2 * Field.Size);
        break;
      case FieldText::Bytes:
        List.Field().HexData(Node.Body + Offset, Field.Size);
        break;
      case FieldText::Guid:
        WriteGuidText(Node, Offset, List.Field());
        break;
    }
  }
  List.Close();
  return true;
}

}  // namespace DevicePathText
