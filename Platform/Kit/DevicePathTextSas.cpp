// SAS nodes: the SAS vendor node and the SasEx node, which share the text of the
// device topology.
//
// Topology: bits 0-3 say what the rest holds (0 nothing, 1 bits 4-6, 2 bits 4-6 and
// the drive bay in bits 8-15); bit 4 SATA, bit 5 external, bit 6 expander; the bay
// is stored one below its number. In the text: NoTopology; SAS or SATA, then
// Internal or External, then Direct or Expanded, then the bay number when bits 0-3
// are 2; or the whole value as a number when those names cannot say it.
#include "DevicePathTextForms.h"

namespace DevicePathText {
namespace {

constexpr UINT64 kNoTopology = 0x0, kWithoutBay = 0x1, kWithBay = 0x2;
constexpr UINT64 kSata = 0x10, kExternal = 0x20, kExpander = 0x40;
constexpr Keyword kDeviceKinds[] = {{"SAS", 0}, {"SATA", kSata}};
constexpr Keyword kLocations[] = {{"Internal", 0}, {"External", kExternal}};
constexpr Keyword kConnections[] = {{"Direct", 0}, {"Expanded", kExpander}};

bool NamedTopology(UINT64 Topology) {
  UINT64 Kind = Topology & 0xF;
  if (Kind == kNoTopology) return Topology == 0;
  if (Kind == kWithoutBay) return (Topology & ~0x7FULL) == 0;
  return Kind == kWithBay && (Topology & 0x80) == 0;
}

// Reads the topology fields; an empty drive-bay field when Bay is allowed means
// no bay.
bool ParseTopology(Fields &Args, UINT64 &Topology) {
  Span First = Args.Next();
  if (First.Is("NoTopology")) {
    Topology = 0;
    return true;
  }
  UINT64 Kind, Location, Connection, Bay;
  if (!ParseKeyword(First, kDeviceKinds, kNamesOnly, 0, Kind)) return ParseNumber(First, kMaxU16, Topology);
  Span LocationText = Args.Next(), ConnectionText = Args.Next();
  if (First.Empty() || LocationText.Empty() || ConnectionText.Empty() ||
      !ParseKeyword(LocationText, kLocations, kNamesOnly, 0, Location) ||
      !ParseKeyword(ConnectionText, kConnections, kNamesOnly, 0, Connection)) {
    return false;
  }
  Span BayText = Args.Next();
  Topology = Kind | Location | Connection | kWithoutBay;
  if (BayText.Empty()) return true;
  if (!ParseNumber(BayText, 256, Bay) || Bay == 0) return false;
  Topology = Kind | Location | Connection | kWithBay | ((Bay - 1) << 8);
  return true;
}

void WriteTopology(UINT64 Topology, FieldList &List) {
  if (!NamedTopology(Topology)) {
    List.Hex(Topology);
  } else if (Topology == 0) {
    List.Field().Ascii("NoTopology");
  } else {
    WriteKeyword(Topology & kSata, kDeviceKinds, List.Field());
    WriteKeyword(Topology & kExternal, kLocations, List.Field());
    WriteKeyword(Topology & kExpander, kConnections, List.Field());
    if ((Topology & 0xF) == kWithBay) List.Decimal((Topology >> 8) + 1);
  }
}

// The fields of a named topology with no bay take one text field less: an empty
// bay field stands in their place so that a reserved value after them keeps its
// position.
bool BayFieldEmpty(UINT64 Topology) { return NamedTopology(Topology) && (Topology & 0xF) == kWithoutBay; }

// SAS(Address,LUN,RTP,Topology...,Reserved): the vendor GUID, a reserved UINT32
// (written last, only when not zero), address, LUN, topology, relative target port.
constexpr EFI_GUID kSasGuid = {0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};
constexpr UINTN kSasBody = 16 + 4 + 8 + 8 + 2 + 2;

bool ParseSas(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Address, Lun, Port, Topology, Reserved;
  if (!RequiredNumber(Args, kMaxU64, Address) || !RequiredNumber(Args, kMaxU64, Lun) ||
      !RequiredNumber(Args, kMaxU16, Port) || !ParseTopology(Args, Topology) ||
      !OptionalNumber(Args, kMaxU32, 0, Reserved)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  WriteGuidValue(kSasGuid, Out);
  Out.Little(Reserved, 4);
  Out.Little(Address, 8);
  Out.Little(Lun, 8);
  Out.Little(Topology, 2);
  Out.Little(Port, 2);
  return true;
}

bool ShowSas(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != kSasBody || !Node.HasGuid(0, kSasGuid)) return false;
  FieldList List(Out, Form.Name);
  List.Hex(Node.U64(20));
  List.Hex(Node.U64(28));
  List.Hex(Node.U16(38));
  UINT64 Topology = Node.U16(36);
  WriteTopology(Topology, List);
  UINT64 Reserved = Node.U32(16);
  if (Reserved != 0) {
    if (BayFieldEmpty(Topology)) List.Field();
    List.Hex(Reserved);
  }
  List.Close();
  return true;
}

// SasEx(Address,LUN,RTP,Topology...): address and LUN as eight bytes each, most
// significant first, then topology and relative target port.
constexpr UINTN kSasExBody = 8 + 8 + 2 + 2;

bool ParseSasEx(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Address, Lun, Port, Topology;
  if (!RequiredNumber(Args, kMaxU64, Address) || !RequiredNumber(Args, kMaxU64, Lun) ||
      !RequiredNumber(Args, kMaxU16, Port) || !ParseTopology(Args, Topology)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  Out.Big(Address, 8);
  Out.Big(Lun, 8);
  Out.Little(Topology, 2);
  Out.Little(Port, 2);
  return true;
}

void WriteEightBytes(const NodeView &Node, UINTN Offset, FieldList &List) {
  List.Field().Ascii("0x");
  List.Out.FixedHex(Node.Big(Offset, 8), 16);
}

bool ShowSasEx(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != kSasExBody) return false;
  FieldList List(Out, Form.Name);
  WriteEightBytes(Node, 0, List);
  WriteEightBytes(Node, 8, List);
  List.Hex(Node.U16(18));
  WriteTopology(Node.U16(16), List);
  List.Close();
  return true;
}

constexpr NodeForm kForms[] = {
    {"SAS", MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, ParseSas, ShowSas},
    {"SasEx", MESSAGING_DEVICE_PATH, MSG_SASEX_DP, ParseSasEx, ShowSasEx},
};

}  // namespace

FormTable SasForms() { return TableOf(kForms); }

}  // namespace DevicePathText
