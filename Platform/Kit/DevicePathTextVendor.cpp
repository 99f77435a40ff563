// Vendor-defined nodes: VenHw, VenMsg and VenMedia with any GUID, and the
// messaging vendor nodes whose GUIDs have names of their own (terminal types,
// the debug port, UART flow control).
#include "DevicePathTextForms.h"

namespace DevicePathText {

// Converts vendor-defined nodes between text and bytes. ParseVendor starts a node with the form's
// type and subtype, then takes the GUID and the hex data in that order; a GUID that fails leaves
// the data argument unread. ShowVendor does the reverse under the form's own name, so the pair can
// serve several node types. The table joins this pair with layout-described forms, each tied to a
// GUID.
bool ParseVendor(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Out.Begin(Form.Type, Form.SubType);
  return WriteGuid(Args.Next(), Out) && WriteHexData(Args.Next(), Out);
}

bool ShowVendor(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  // The GUID takes the first 16 bytes, so a shorter body cannot be shown in this form.
  if (Node.BodyLength < 16) return false;
  FieldList List(Out, Form.Name);
  WriteGuidText(Node, 0, List.Field());
  // A body of exactly 16 bytes gets no data field; one of 20 bytes gets eight hex digits.
  if (Node.BodyLength > 16) List.Field().HexData(Node.Body + 16, Node.BodyLength - 16);
  List.Close();
  return true;
}

namespace {

constexpr EFI_GUID kPcAnsiGuid = {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVt100Guid = {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kVt100PlusGuid = {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
constexpr EFI_GUID kUtf8Guid = {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
constexpr EFI_GUID kDebugPortGuid = {0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}};
constexpr EFI_GUID kUartFlowControlGuid = {
    0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};

constexpr LayoutField kGuidOnly[] = {kVendorGuidField};
constexpr Keyword kFlowControls[] = {{"None", 0}, {"Hardware", 1}, {"XonXoff", 2}};
constexpr LayoutField kFlowControl[] = {kVendorGuidField, NamedField(4, kFlowControls)};

constexpr UINT8 kMsg = MESSAGING_DEVICE_PATH;

// These entries share one type and subtype, so only the GUID tells them apart; VenMsg names none
// and stands after the specific forms.
constexpr NodeForm kForms[] = {
    LayoutForm("VenPcAnsi", kMsg, MSG_VENDOR_DP, kGuidOnly, &kPcAnsiGuid),
    LayoutForm("VenVt100", kMsg, MSG_VENDOR_DP, kGuidOnly, &kVt100Guid),
    LayoutForm("VenVt100Plus", kMsg, MSG_VENDOR_DP, kGuidOnly, &kVt100PlusGuid),
    LayoutForm("VenUtf8", kMsg, MSG_VENDOR_DP, kGuidOnly, &kUtf8Guid),
    LayoutForm("DebugPort", kMsg, MSG_VENDOR_DP, kGuidOnly, &kDebugPortGuid),
    LayoutForm("UartFlowCtrl", kMsg, MSG_VENDOR_DP, kFlowControl, &kUartFlowControlGuid),
    {"VenMsg", kMsg, MSG_VENDOR_DP, ParseVendor, ShowVendor},
};

}  // namespace

FormTable VendorForms() { return TableOf(kForms); }

}  // namespace DevicePathText
