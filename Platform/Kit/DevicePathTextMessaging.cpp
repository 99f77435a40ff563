// Messaging nodes (type 3) of buses and devices: ATA, SCSI, Fibre Channel, 1394,
// USB and its class names, I2O, InfiniBand, UART, SATA, NVMe, UFS, SD, eMMC,
// Bluetooth and Wi-Fi. The network nodes, the vendor nodes and SAS have files of
// their own.
#include "DevicePathTextForms.h"

namespace DevicePathText {
namespace {

constexpr UINT8 kMsg = MESSAGING_DEVICE_PATH;
constexpr LayoutField kReserved32 = {4, FieldText::Hidden};
constexpr LayoutField kU8 = {1, FieldText::Hex};
constexpr LayoutField kU16 = {2, FieldText::Hex};
constexpr LayoutField kU32 = {4, FieldText::Hex};
constexpr LayoutField kU64 = {8, FieldText::Hex};
// Most significant byte first, unlike kU64. This is the one difference between the Fibre and
// FibreEx layouts: the value 1 ends in the last of the eight bytes for FibreEx and in the first
// for Fibre.
constexpr LayoutField kEightBytes = {8, FieldText::BigEndian};

constexpr Keyword kAtaControllers[] = {{"Primary", 0}, {"Secondary", 1}};
constexpr Keyword kAtaDrives[] = {{"Master", 0}, {"Slave", 1}};
constexpr LayoutField kAta[] = {NamedField(1, kAtaControllers), NamedField(1, kAtaDrives), kU16};
constexpr LayoutField kTwoU16[] = {kU16, kU16};
constexpr LayoutField kFibre[] = {kReserved32, kU64, kU64};
constexpr LayoutField kFibreEx[] = {kReserved32, kEightBytes, kEightBytes};
constexpr LayoutField k1394[] = {kReserved32, kU64};
constexpr LayoutField kTwoU8[] = {kU8, kU8};
constexpr LayoutField kOneU8[] = {kU8};
constexpr LayoutField kOneU32[] = {kU32};
constexpr LayoutField kInfiniband[] = {kU32, {16, FieldText::Guid}, kU64, kU64, kU64};
// The second and third fields may be left out and then hold 0xFFFF and 0, so a lone first field of
// 1 stands for 1, 0xFFFF, 0.
constexpr LayoutField kSata[] = {kU16, {2, FieldText::Hex, true, kMaxU16}, {2, FieldText::Hex, true, 0}};
constexpr LayoutField kBluetooth[] = {{6, FieldText::Bytes}};
constexpr LayoutField kBluetoothLe[] = {{6, FieldText::Bytes}, kU8};

// USB class nodes: vendor, product, class, subclass, protocol. Each field left out
// matches any value (0xFFFF or 0xFF); the class names fix the class, and the
// names of class 0xFE the subclass too.
constexpr LayoutField kAnyVendor = {2, FieldText::Hex, true, kMaxU16};
constexpr LayoutField kAnyByte = {1, FieldText::Hex, true, kMaxU8};
constexpr LayoutField kUsbClass[] = {kAnyVendor, kAnyVendor, kAnyByte, kAnyByte, kAnyByte};
// The class byte is hidden from the text and fixed by the template argument, so these names take
// four fields: vendor, product, subclass, protocol. The array still has five entries, since the
// node has the same bytes as under UsbClass.
template <UINT8 Class>
constexpr LayoutField kUsbClassOf[5] = {kAnyVendor, kAnyVendor, {1, FieldText::Hidden, false, Class}, kAnyByte,
                                       kAnyByte};
// Class 0xFE and the subclass are both hidden and fixed, which leaves vendor, product and protocol
// in the text.
template <UINT8 SubClass>
constexpr LayoutField kUsbSubClassOf[5] = {
    kAnyVendor, kAnyVendor, {1, FieldText::Hidden, false, 0xFE}, {1, FieldText::Hidden, false, SubClass}, kAnyByte};

// Taking the array by reference to exactly five entries makes a layout of another length fail to
// compile.
constexpr NodeForm UsbClassForm(const char *Name, const LayoutField (&Layout)[5]) {
  return LayoutForm(Name, kMsg, MSG_USB_CLASS_DP, Layout);
}

// Declared ahead because kForms takes the addresses of these functions before their bodies appear.
bool ParseUart(const NodeForm &Form, Fields &Args, NodeWriter &Out);
bool ShowUart(const NodeForm &Form, const NodeView &Node, TextWriter &Out);
bool ParseUsbWwid(const NodeForm &Form, Fields &Args, NodeWriter &Out);
bool ShowUsbWwid(const NodeForm &Form, const NodeView &Node, TextWriter &Out);
bool ParseNvme(const NodeForm &Form, Fields &Args, NodeWriter &Out);
bool ShowNvme(const NodeForm &Form, const NodeView &Node, TextWriter &Out);
bool ParseWifi(const NodeForm &Form, Fields &Args, NodeWriter &Out);
bool ShowWifi(const NodeForm &Form, const NodeView &Node, TextWriter &Out);

// UsbClass fixes no field, so it also fits nodes that the named classes describe. It stands below
// them so that a search from the top finds the particular name first; it is left for the rest,
// such as class 0xFF or class 0xFE with subclass 4. Keep new class names above it.
constexpr NodeForm kForms[] = {
    LayoutForm("Ata", kMsg, MSG_ATAPI_DP, kAta),
    LayoutForm("Scsi", kMsg, MSG_SCSI_DP, kTwoU16),
    LayoutForm("Fibre", kMsg, MSG_FIBRECHANNEL_DP, kFibre),
    LayoutForm("FibreEx", kMsg, MSG_FIBRECHANNELEX_DP, kFibreEx),
    LayoutForm("I1394", kMsg, MSG_1394_DP, k1394),
    LayoutForm("USB", kMsg, MSG_USB_DP, kTwoU8),
    LayoutForm("I2O", kMsg, MSG_I2O_DP, kOneU32),
    LayoutForm("Infiniband", kMsg, MSG_INFINIBAND_DP, kInfiniband),
    {"Uart", kMsg, MSG_UART_DP, ParseUart, ShowUart},
    UsbClassForm("UsbAudio", kUsbClassOf<0x01>),
    UsbClassForm("UsbCDCControl", kUsbClassOf<0x02>),
    UsbClassForm("UsbHID", kUsbClassOf<0x03>),
    UsbClassForm("UsbImage", kUsbClassOf<0x06>),
    UsbClassForm("UsbPrinter", kUsbClassOf<0x07>),
    UsbClassForm("UsbMassStorage", kUsbClassOf<0x08>),
    UsbClassForm("UsbHub", kUsbClassOf<0x09>),
    UsbClassForm("UsbCDCData", kUsbClassOf<0x0A>),
    UsbClassForm("UsbSmartCard", kUsbClassOf<0x0B>),
    UsbClassForm("UsbVideo", kUsbClassOf<0x0E>),
    UsbClassForm("UsbDiagnostic", kUsbClassOf<0xDC>),
    UsbClassForm("UsbWireless", kUsbClassOf<0xE0>),
    UsbClassForm("UsbDeviceFirmwareUpdate", kUsbSubClassOf<0x01>),
    UsbClassForm("UsbIrdaBridge", kUsbSubClassOf<0x02>),
    UsbClassForm("UsbTestAndMeasurement", kUsbSubClassOf<0x03>),
    UsbClassForm("UsbClass", kUsbClass),
    {"UsbWwid", kMsg, MSG_USB_WWID_DP, ParseUsbWwid, ShowUsbWwid},
    LayoutForm("Unit", kMsg, MSG_DEVICE_LOGICAL_UNIT_DP, kOneU8),
    LayoutForm("Sata", kMsg, MSG_SATA_DP, kSata),
    {"NVMe", kMsg, MSG_NVME_NAMESPACE_DP, ParseNvme, ShowNvme},
    LayoutForm("UFS", kMsg, MSG_UFS_DP, kTwoU8),
    LayoutForm("SD", kMsg, MSG_SD_DP, kOneU8),
    LayoutForm("eMMC", kMsg, MSG_EMMC_DP, kOneU8),
    LayoutForm("Bluetooth", kMsg, MSG_BLUETOOTH_DP, kBluetooth),
    LayoutForm("BluetoothLE", kMsg, MSG_BLUETOOTH_LE_DP, kBluetoothLe),
    {"Wi-Fi", kMsg, MSG_WIFI_DP, ParseWifi, ShowWifi},
    LayoutForm("NVDIMM", kMsg, MSG_NVDIMM_NAMESPACE_DP, kGuidLayout),
};

// Uart(Baud,DataBits,Parity,StopBits): parity codes 0-5 and stop-bit codes 0-3
// by their names only, since "1" and "2" name stop-bit codes 1 and 3.
constexpr Keyword kParities[] = {{"D", 0}, {"N", 1}, {"E", 2}, {"O", 3}, {"M", 4}, {"S", 5}};
constexpr Keyword kStopBits[] = {{"D", 0}, {"1", 1}, {"1.5", 2}, {"2", 3}};

bool ParseUart(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Baud, DataBits, Parity, StopBits;
  // Each call takes the next field, and || runs them from left to right, so the order here is the
  // order of the text. Empty fields give 115200, 8, N and 1. Parity and stop bits accept names
  // alone.
  if (!OptionalNumber(Args, kMaxU64, 115200, Baud) || !OptionalNumber(Args, kMaxU8, 8, DataBits) ||
      !ParseKeyword(Args.Next(), kParities, kNamesOnly, 1, Parity) ||
      !ParseKeyword(Args.Next(), kStopBits, kNamesOnly, 1, StopBits)) {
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
  // 15 is 4 + 8 + 1 + 1 + 1. A non-zero reserved word has no place in the text, and codes above 5
  // or 3 have no name that ParseUart could read back, so such nodes are refused.
  if (Node.BodyLength != 15 || Node.U32(0) != 0 || Node.U8(13) > 5 || Node.U8(14) > 3) return false;
  FieldList List(Out, Form.Name);
  List.Decimal(Node.U64(4));
  List.Decimal(Node.U8(12));
  WriteKeyword(Node.U8(13), kParities, List.Field());
  WriteKeyword(Node.U8(14), kStopBits, List.Field());
  List.Close();
  return true;
}

// UsbWwid(Vendor,Product,Interface,"Serial"): the serial as CHAR16, no terminator.
bool ParseUsbWwid(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Vendor, Product, Interface;
  if (!RequiredNumber(Args, kMaxU16, Vendor) || !RequiredNumber(Args, kMaxU16, Product) ||
      !RequiredNumber(Args, kMaxU16, Interface)) {
    return false;
  }
  Span Serial = Args.Next();
  // The quotes may be left out, but one without its partner is refused. The length is tested first
  // because an empty span has no first or last character to look at.
  if (Serial.Length() >= 1 && (Serial.Begin[0] == '"' || Serial.End[-1] == '"')) {
    // A lone quote is both first and last character. Without the length test the stripped span
    // would begin after its end, and the loop below, which stops on equality, would run past the
    // text.
    if (Serial.Length() < 2 || Serial.Begin[0] != '"' || Serial.End[-1] != '"') return false;
    Serial = {Serial.Begin + 1, Serial.End - 1};
  }
  Out.Begin(Form.Type, Form.SubType);
  // The node puts the interface first, whereas the text names it third.
  Out.Little(Interface, 2);
  Out.Little(Vendor, 2);
  Out.Little(Product, 2);
  for (const CHAR16 *Cursor = Serial.Begin; Cursor != Serial.End; Cursor++) Out.Little(*Cursor, 2);
  return true;
}

bool ShowUsbWwid(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  // The first 6 bytes are the three numbers, and the serial behind them is made of 2-byte units,
  // so an odd length cannot be right. Exactly 6 bytes means an empty serial, shown as "".
  if (Node.BodyLength < 6 || Node.BodyLength % 2 != 0) return false;
  // The whole serial is checked before the FieldList is made, so a bad character late in it cannot
  // leave half a node in the output.
  for (UINTN Offset = 6; Offset < Node.BodyLength; Offset += 2) {
    if (!IsPlainTextChar(Node.U16(Offset))) return false;
  }
  FieldList List(Out, Form.Name);
  List.Hex(Node.U16(2));
  List.Hex(Node.U16(4));
  List.Hex(Node.U16(0));
  // Field starts the fourth field once; the characters and closing quote then go straight to Out,
  // so they stay within that field.
  List.Field().Char('"');
  for (UINTN Offset = 6; Offset < Node.BodyLength; Offset += 2) Out.Char(static_cast<CHAR16>(Node.U16(Offset)));
  Out.Char('"');
  List.Close();
  return true;
}

// NVMe(Nsid,Eui): the EUI-64 as eight hex bytes separated by '-', in memory order.
constexpr UINTN kEuiSize = 8;

bool ParseNvme(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Namespace;
  if (!RequiredNumber(Args, kMaxU32, Namespace)) return false;
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Namespace, 4);
  Span Eui = Args.Next();
  // Eight pairs and seven dashes make 3 * 8 - 1 = 23 characters. With the length settled here, the
  // loop can index the text without further bounds tests.
  if (Eui.Length() != 3 * kEuiSize - 1) return false;
  for (UINTN Index = 0; Index < kEuiSize; Index++) {
    const CHAR16 *Pair = Eui.Begin + 3 * Index;
    // Pair number Index starts at 3 * Index, so the last one covers characters 21 and 22. It has
    // no dash behind it, and the index test keeps Pair[2] from being read past the end of the text
    // there.
    if ((Index + 1 < kEuiSize && Pair[2] != '-') || !WriteHexData({Pair, Pair + 2}, Out)) return false;
  }
  return true;
}

bool ShowNvme(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 4 + kEuiSize) return false;
  FieldList List(Out, Form.Name);
  List.Hex(Node.U32(0));
  // Field is called once and its writer kept, so that the eight bytes and their dashes form a
  // single field.
  TextWriter &Eui = List.Field();
  for (UINTN Index = 0; Index < kEuiSize; Index++) {
    if (Index != 0) Eui.Char('-');
    Eui.FixedHex(Node.U8(4 + Index), 2);
  }
  List.Close();
  return true;
}

// Wi-Fi(SSID): up to 32 ASCII characters, zero-padded to 32 bytes.
constexpr UINTN kSsidSize = 32;

bool ParseWifi(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Span Ssid = Args.Next();
  // Must come before the padding is worked out: the subtraction below is unsigned and would wrap
  // for a longer name.
  if (Ssid.Length() > kSsidSize) return false;
  Out.Begin(Form.Type, Form.SubType);
  if (!WriteAscii(Ssid, Terminator::None, Out)) return false;
  // A name of 4 characters gets 28 zero bytes, one of 32 gets none.
  Out.Little(0, kSsidSize - Ssid.Length());
  return true;
}

bool ShowWifi(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != kSsidSize) return false;
  // The name ends at the first zero byte or at 32, as a full-length name has no terminator. The
  // bound is tested before the byte, so the loop does not read beyond the field.
  UINTN Length = 0;
  while (Length < kSsidSize && Node.Body[Length] != 0) Length++;
  // Bytes after the first zero must be zero too, since ParseWifi pads with zeros and the text
  // would drop anything else.
  if (!Node.IsPlainAscii(0, Length) || !Node.AllZero(Length, kSsidSize - Length)) return false;
  FieldList List(Out, Form.Name);
  WriteAsciiText(Node, 0, Length, List.Field());
  List.Close();
  return true;
}

}  // namespace

FormTable MessagingForms() { return TableOf(kForms); }

}  // namespace DevicePathText
