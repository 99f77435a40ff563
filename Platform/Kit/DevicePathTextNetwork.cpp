// Network nodes (messaging, type 3): MAC, IPv4, IPv6, VLAN, iSCSI, URI and DNS.
#include "DevicePathTextForms.h"

namespace DevicePathText {
namespace {

constexpr UINTN kMacSize = 32;

bool ParseMac(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Span Address = Args.Next();
  UINT64 IfType;
  // Two digits make a byte, so up to 64 digits fit. The limit also keeps the padding count below
  // from wrapping.
  if (Address.Empty() || Address.Length() > 2 * kMacSize) return false;
  Out.Begin(Form.Type, Form.SubType);
  if (!WriteHexData(Address, Out)) return false;
  // The address field is 32 bytes long whatever the address: 12 digits give 6 bytes and 26 zeros.
  Out.Little(0, kMacSize - Address.Length() / 2);
  if (!OptionalNumber(Args, kMaxU8, 0, IfType)) return false;
  Out.Byte(IfType);
  return true;
}

bool ShowMac(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != kMacSize + 1) return false;
  FieldList List(Out, Form.Name);
  // When everything past the sixth byte is zero, 6 bytes are shown, and ParseMac restores the
  // zeros. Otherwise the full 32 are written: an 8-byte address with a non-zero byte in its last
  // two comes out as 64 digits, which read back to the same node.
  List.Field().HexData(Node.Body, Node.AllZero(6, kMacSize - 6) ? 6 : kMacSize);
  List.Hex(Node.U8(kMacSize));
  List.Close();
  return true;
}

// Addresses are held as 16 bytes in the order written; an IPv4 address uses the
// first four.
struct IpAddress {
  // The zeros are relied on: OptionalAddress leaves an empty field untouched, and ParseDns writes
  // 16 bytes although an IPv4 address fills four.
  UINT8 Bytes[16] = {};
  // 0 means no port was given; the Show functions leave a zero port out of the text.
  UINT64 Port = 0;
};

// Says whether a port may follow the address. Gateways, masks and DNS servers refuse one, because
// their nodes have no room for it.
enum class PortText : UINT8 { Refused, Allowed };

void WriteAddress(const IpAddress &Address, UINTN Size, NodeWriter &Out) {
  for (UINTN Index = 0; Index < Size; Index++) Out.Byte(Address.Bytes[Index]);
}

// The start of both IP nodes: local and remote address, their ports, protocol.
void WriteEndpoints(const IpAddress &Local, const IpAddress &Remote, UINTN AddressSize, UINT64 Protocol,
                    NodeWriter &Out) {
  // Local comes before remote in the node, the reverse of the text, where the remote address is
  // the first field.
  WriteAddress(Local, AddressSize, Out);
  WriteAddress(Remote, AddressSize, Out);
  Out.Little(Local.Port, 2);
  Out.Little(Remote.Port, 2);
  Out.Little(Protocol, 2);
}

// a.b.c.d with an optional :port.
bool ParseIpv4Address(Span Text, PortText Ports, IpAddress &Address) {
  const CHAR16 *Cursor = Text.Begin;
  for (UINTN Octet = 0; Octet < 4; Octet++) {
    Span Digits{Cursor, Cursor};
    while (Digits.End != Text.End && *Digits.End >= '0' && *Digits.End <= '9') Digits.End++;
    UINT64 Value;
    // The limit of 255 is applied to the number, so 256 fails here. A failure can leave earlier
    // octets already stored; callers give up on false and do not use the address.
    if (!ParseDecimal(Digits, kMaxU8, Value)) return false;
    Address.Bytes[Octet] = static_cast<UINT8>(Value);
    Cursor = Digits.End;
    // The first three octets need a dot behind them. The end is tested before the character is
    // read, and the increment steps over the dot to the next octet.
    if (Octet < 3 && (Cursor == Text.End || *Cursor++ != '.')) return false;
  }
  if (Cursor == Text.End) return true;
  return Ports == PortText::Allowed && *Cursor == ':' && ParseDecimal({Cursor + 1, Text.End}, kMaxU16, Address.Port);
}

// Eight groups of 1-4 hex digits separated by ':', "::" standing once for a run
// of zero groups; with a port, the address in [] followed by :port.
bool ParseIpv6Groups(Span Text, IpAddress &Address) {
  // Row 0 takes the groups before "::", row 1 those after it. Just the first Counts[Side] entries
  // of a row are set, so reads must stay below that count.
  UINT64 Groups[2][8];
  UINTN Counts[2] = {0, 0};
  UINTN Side = 0;  // 1 once past "::"
  const CHAR16 *Cursor = Text.Begin;
  // A leading "::" is taken here because the loop below expects a group at the start of each pass.
  if (Text.Length() >= 2 && Cursor[0] == ':' && Cursor[1] == ':') {
    Side = 1;
    Cursor += 2;
  } else if (Text.Empty()) {
    return false;
  }
  while (Cursor != Text.End) {
    Span Group{Cursor, Cursor};
    while (Group.End != Text.End && *Group.End != ':') Group.End++;
    UINT64 Value;
    // The count is tested before the store. Eight groups over both rows is the limit, so neither
    // row can overflow.
    if (Group.Length() > 4 || !ParseHexDigits(Group, Value) || Counts[0] + Counts[1] == 8) return false;
    Groups[Side][Counts[Side]++] = Value;
    Cursor = Group.End;
    if (Cursor == Text.End) break;
    if (++Cursor == Text.End) return false;  // a trailing single ':'
    // A second ':' straight after the first is the "::" mark. It may come once, since with two it
    // would be unclear how many zero groups each stands for. Text such as "1::" then ends the loop
    // with nothing in row 1.
    if (*Cursor == ':') {
      if (Side == 1) return false;
      Side = 1;
      Cursor++;
    }
  }
  UINTN Total = Counts[0] + Counts[1];
  // With "::" at most seven groups may be written, so that it stands for at least one; without it
  // there must be exactly eight.
  if (Side == 1 ? Total > 7 : Total != 8) return false;
  for (UINTN Index = 0; Index < 8; Index++) {
    UINT64 Value = 0;
    // Row 0 fills from the front, row 1 is set against the end, and the gap stays zero. For
    // fe80::1:2 the counts are 1 and 2: index 0 is fe80, indexes 6 and 7 (8 - 2 = 6 onwards) are 1
    // and 2. Without "::" the second count is 0 and that branch is not reached.
    if (Index < Counts[0]) {
      Value = Groups[0][Index];
    } else if (Index >= 8 - Counts[1]) {
      Value = Groups[1][Index - (8 - Counts[1])];
    }
    // High byte first, so the group fe80 is stored as FE 80.
    Address.Bytes[2 * Index] = static_cast<UINT8>(Value >> 8);
    Address.Bytes[2 * Index + 1] = static_cast<UINT8>(Value);
  }
  return true;
}

bool ParseIpv6Address(Span Text, PortText Ports, IpAddress &Address) {
  // Without brackets the whole text is the address, because a port after a bare address would look
  // like one more group.
  if (Text.Empty() || Text.Begin[0] != '[') return ParseIpv6Groups(Text, Address);
  const CHAR16 *Close = Text.Begin;
  while (Close != Text.End && *Close != ']') Close++;
  if (Close == Text.End || !ParseIpv6Groups({Text.Begin + 1, Close}, Address)) return false;
  if (Close + 1 == Text.End) return true;
  // The line above has ruled out the end of the text, so Close[1] can be read. "[::1]:80" gives
  // port 80.
  return Ports == PortText::Allowed && Close[1] == ':' && ParseDecimal({Close + 2, Text.End}, kMaxU16, Address.Port);
}

using AddressParser = bool (*)(Span Text, PortText Ports, IpAddress &Address);

// An empty field is the zero address.
bool OptionalAddress(Fields &Args, AddressParser Parse, PortText Ports, IpAddress &Address) {
  // The field is used up even when it is empty, which keeps the later fields in their places.
  Span Field = Args.Next();
  return Field.Empty() || Parse(Field, Ports, Address);
}

void WriteIpv4Text(const NodeView &Node, UINTN Offset, TextWriter &Out) {
  for (UINTN Octet = 0; Octet < 4; Octet++) {
    if (Octet != 0) Out.Char('.');
    Out.Decimal(Node.U8(Offset + Octet));
  }
}

// Lower-case groups without leading zeros, the longest run of two or more zero
// groups (the first of equal runs) written "::".
void WriteIpv6Groups(const NodeView &Node, UINTN Offset, TextWriter &Out) {
  // Start 8 means no run was found, as no index reaches it. The length begins at 1 so that a
  // single zero group does not count, and the strict comparison below keeps the first of equal
  // runs.
  UINTN RunStart = 8, RunLength = 1;
  for (UINTN Start = 0; Start < 8;) {
    UINTN End = Start;
    while (End < 8 && Node.Big(Offset + 2 * End, 2) == 0) End++;
    if (End - Start > RunLength) {
      RunStart = Start;
      RunLength = End - Start;
    }
    // After a zero run the search goes on behind it. At a non-zero group End has not moved, and
    // the step of one is what keeps the loop from standing still.
    Start = End == Start ? Start + 1 : End;
  }
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == RunStart) {
      Out.Ascii("::");
      // Steps to the last group of the run; the loop's own increment then moves past it.
      Index += RunLength - 1;
      continue;
    }
    // No ':' before the group that follows the run, as "::" has already supplied it. The groups
    // 2001,0,0,1,0,0,0,1 have runs of 2 and 3; the longer one starts at 4, and the text is
    // 2001:0:0:1::1.
    if (Index != 0 && Index != RunStart + RunLength) Out.Char(':');
    Out.LowerHex(Node.Big(Offset + 2 * Index, 2));
  }
}

void WriteIpv6Text(const NodeView &Node, UINTN Offset, UINT64 Port, TextWriter &Out) {
  // Brackets are written for a port alone, which is the form ParseIpv6Address reads back.
  if (Port == 0) {
    WriteIpv6Groups(Node, Offset, Out);
    return;
  }
  Out.Char('[');
  WriteIpv6Groups(Node, Offset, Out);
  Out.Ascii("]:");
  Out.Decimal(Port);
}

void WritePort(UINT64 Port, TextWriter &Out) {
  if (Port != 0) {
    Out.Char(':');
    Out.Decimal(Port);
  }
}

constexpr Keyword kProtocols[] = {{"TCP", 6}, {"UDP", 17}};
constexpr Keyword kIpv4Types[] = {{"DHCP", 0}, {"Static", 1}};
constexpr Keyword kIpv6Origins[] = {{"Static", 0}, {"StatelessAutoConfigure", 1}, {"StatefulAutoConfigure", 2}};

// IPv4(Remote,Protocol,Type,Local,Gateway,Mask)
bool ParseIpv4(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  IpAddress Remote, Local, Gateway, Mask;
  UINT64 Protocol, Static;
  // The fields are taken in text order by the left-to-right ||, and nothing is written until they
  // have all been read, because the node orders them differently. The protocol may be a number;
  // the type must be one of its names or empty.
  if (!ParseIpv4Address(Args.Next(), PortText::Allowed, Remote) ||
      !ParseKeyword(Args.Next(), kProtocols, kMaxU16, 0, Protocol) ||
      !ParseKeyword(Args.Next(), kIpv4Types, kNamesOnly, 0, Static) ||
      !OptionalAddress(Args, ParseIpv4Address, PortText::Allowed, Local) ||
      !OptionalAddress(Args, ParseIpv4Address, PortText::Refused, Gateway) ||
      !OptionalAddress(Args, ParseIpv4Address, PortText::Refused, Mask)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  WriteEndpoints(Local, Remote, 4, Protocol, Out);
  Out.Byte(Static);
  WriteAddress(Gateway, 4, Out);
  WriteAddress(Mask, 4, Out);
  return true;
}

bool ShowIpv4(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  // 23 bytes: local address at 0, remote at 4, their ports at 8 and 10, protocol at 12, type at
  // 14, gateway at 15, mask at 19. A type above 1 has no name that ParseIpv4 would accept.
  if (Node.BodyLength != 23 || Node.U8(14) > 1) return false;
  FieldList List(Out, Form.Name);
  WriteIpv4Text(Node, 4, List.Field());
  // Goes to Out and not to a new field, so the port stays attached to the address just written.
  WritePort(Node.U16(10), Out);
  WriteKeyword(Node.U16(12), kProtocols, List.Field());
  WriteKeyword(Node.U8(14), kIpv4Types, List.Field());
  WriteIpv4Text(Node, 0, List.Field());
  WritePort(Node.U16(8), Out);
  WriteIpv4Text(Node, 15, List.Field());
  WriteIpv4Text(Node, 19, List.Field());
  List.Close();
  return true;
}

// IPv6(Remote,Protocol,Origin,Local,Gateway,PrefixLength)
bool ParseIpv6(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  IpAddress Remote, Local, Gateway;
  UINT64 Protocol, Origin, Prefix;
  if (!ParseIpv6Address(Args.Next(), PortText::Allowed, Remote) ||
      !ParseKeyword(Args.Next(), kProtocols, kMaxU16, 0, Protocol) ||
      !ParseKeyword(Args.Next(), kIpv6Origins, kNamesOnly, 0, Origin) ||
      !OptionalAddress(Args, ParseIpv6Address, PortText::Allowed, Local) ||
      !OptionalAddress(Args, ParseIpv6Address, PortText::Refused, Gateway) ||
      !OptionalNumber(Args, kMaxU8, 0, Prefix)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  WriteEndpoints(Local, Remote, 16, Protocol, Out);
  Out.Byte(Origin);
  // The prefix length is last in the text but stands before the gateway in the node.
  Out.Byte(Prefix);
  WriteAddress(Gateway, 16, Out);
  return true;
}

bool ShowIpv6(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  // 56 bytes: two addresses of 16, ports at 32 and 34, protocol at 36, origin at 38, prefix length
  // at 39, gateway at 40.
  if (Node.BodyLength != 56 || Node.U8(38) > 2) return false;
  FieldList List(Out, Form.Name);
  WriteIpv6Text(Node, 16, Node.U16(34), List.Field());
  WriteKeyword(Node.U16(36), kProtocols, List.Field());
  WriteKeyword(Node.U8(38), kIpv6Origins, List.Field());
  WriteIpv6Text(Node, 0, Node.U16(32), List.Field());
  WriteIpv6Groups(Node, 40, List.Field());
  List.Decimal(Node.U8(39));
  List.Close();
  return true;
}

// Dns(Address,...): a flag for IPv6, then one 16-byte address each.
constexpr UINTN kDnsAddressSize = 16;

bool ParseDns(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Out.Begin(Form.Type, Form.SubType);
  // The address family is not known until the first field is read, so a zero byte holds the flag's
  // place and its offset is kept for later.
  UINTN FlagOffset = Out.Size;
  Out.Byte(0);
  bool First = true, Ipv6 = false;
  do {
    Span Text = Args.Next();
    bool IsIpv6 = false;
    // A colon is enough to tell IPv6 here, because ports are refused and an IPv4 address has no
    // other use for one.
    for (const CHAR16 *Cursor = Text.Begin; Cursor != Text.End; Cursor++) IsIpv6 = IsIpv6 || *Cursor == ':';
    // One flag covers the whole node, so the two families cannot be mixed.
    if (!First && IsIpv6 != Ipv6) return false;
    First = false;
    Ipv6 = IsIpv6;
    IpAddress Address;
    if (!(Ipv6 ? ParseIpv6Address : ParseIpv4Address)(Text, PortText::Refused, Address)) return false;
    // IPv4 addresses take 16 bytes as well; the last twelve are the zeros of the IpAddress made
    // anew in this pass.
    WriteAddress(Address, kDnsAddressSize, Out);
  } while (!Args.Finished());
  // This stores into the buffer directly and not through the writer, so the bound has to be tested
  // here.
  if (FlagOffset < Out.Capacity) Out.Buffer[FlagOffset] = Ipv6 ? 1 : 0;
  return true;
}

bool ShowDns(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  // At least one address is needed: 17 bytes for one, 33 for two. The first test also keeps the
  // subtraction from wrapping.
  if (Node.BodyLength < 1 + kDnsAddressSize || (Node.BodyLength - 1) % kDnsAddressSize != 0 || Node.U8(0) > 1) {
    return false;
  }
  bool Ipv6 = Node.U8(0) == 1;
  // Runs for IPv4 alone. Dotted text shows four bytes, so a non-zero byte among the other twelve
  // would be lost, and the node is refused.
  for (UINTN Offset = 1; !Ipv6 && Offset < Node.BodyLength; Offset += kDnsAddressSize) {
    if (!Node.AllZero(Offset + 4, kDnsAddressSize - 4)) return false;
  }
  FieldList List(Out, Form.Name);
  for (UINTN Offset = 1; Offset < Node.BodyLength; Offset += kDnsAddressSize) {
    if (Ipv6) {
      WriteIpv6Groups(Node, Offset, List.Field());
    } else {
      WriteIpv4Text(Node, Offset, List.Field());
    }
  }
  List.Close();
  return true;
}

// iSCSI(TargetName,PortalGroup,LUN,HeaderDigest,DataDigest,Authentication,Protocol):
// protocol, login options, the LUN as eight bytes, the portal group tag, then the
// target name in ASCII to the end of the node.
constexpr UINTN kIscsiNameOffset = 14;
constexpr Keyword kHeaderDigests[] = {{"None", 0x0000}, {"CRC32C", 0x0002}};
constexpr Keyword kDataDigests[] = {{"None", 0x0000}, {"CRC32C", 0x0008}};
constexpr Keyword kAuthentications[] = {{"CHAP_BI", 0x0000}, {"CHAP_UNI", 0x1000}, {"None", 0x0800}};
constexpr Keyword kIscsiProtocols[] = {{"TCP", 0}};
// The three options share one 16-bit word in separate bits, and the keyword values above are
// already in position, so they need no shifting.
constexpr UINT64 kHeaderDigestMask = 0x0003, kDataDigestMask = 0x000C, kAuthenticationMask = 0x1C00;

// Fits the two digest tables; the authentication table has three entries, which ShowIscsi tests by
// value.
bool IsNamed(UINT64 Value, const Keyword (&Names)[2]) { return Value == Names[0].Value || Value == Names[1].Value; }

bool ParseIscsi(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  Span Name = Args.Next();
  UINT64 PortalGroup, Lun, Header, Data, Authentication, Protocol;
  if (!RequiredNumber(Args, kMaxU16, PortalGroup) || !RequiredNumber(Args, kMaxU64, Lun) ||
      !ParseKeyword(Args.Next(), kHeaderDigests, kNamesOnly, 0, Header) ||
      !ParseKeyword(Args.Next(), kDataDigests, kNamesOnly, 0, Data) ||
      !ParseKeyword(Args.Next(), kAuthentications, kNamesOnly, 0x0800, Authentication) ||
      !ParseKeyword(Args.Next(), kIscsiProtocols, kMaxU16, 0, Protocol)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Protocol, 2);
  // The values do not overlap, so OR joins them: CRC32C for both digests with CHAP_UNI is 0x0002 |
  // 0x0008 | 0x1000 = 0x100A.
  Out.Little(Header | Data | Authentication, 2);
  Out.Big(Lun, 8);
  Out.Little(PortalGroup, 2);
  // The name is the first argument but is written last. It has no terminator, so its length
  // follows from the node's length.
  return WriteAscii(Name, Terminator::None, Out);
}

bool ShowIscsi(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength < kIscsiNameOffset) return false;
  UINTN NameLength = Node.BodyLength - kIscsiNameOffset;
  UINT64 Options = Node.U16(2), Authentication = Options & kAuthenticationMask;
  // Bits outside the masks, or a masked value without a name, could not be said in the text, so
  // the node is refused before output starts.
  if ((Options & ~(kHeaderDigestMask | kDataDigestMask | kAuthenticationMask)) != 0 ||
      !IsNamed(Options & kHeaderDigestMask, kHeaderDigests) || !IsNamed(Options & kDataDigestMask, kDataDigests) ||
      (Authentication != 0 && Authentication != 0x1000 && Authentication != 0x0800) ||
      !Node.IsPlainAscii(kIscsiNameOffset, NameLength)) {
    return false;
  }
  FieldList List(Out, Form.Name);
  WriteAsciiText(Node, kIscsiNameOffset, NameLength, List.Field());
  List.Hex(Node.U16(12));
  // The prefix opens the field and the sixteen digits follow through Out in the same field. Big
  // matches the byte order ParseIscsi writes, so a LUN of 1 ends in ...01.
  List.Field().Ascii("0x");
  Out.FixedHex(Node.Big(4, 8), 16);
  WriteKeyword(Options & kHeaderDigestMask, kHeaderDigests, List.Field());
  WriteKeyword(Options & kDataDigestMask, kDataDigests, List.Field());
  WriteKeyword(Authentication, kAuthentications, List.Field());
  WriteKeyword(Node.U16(0), kIscsiProtocols, List.Field());
  List.Close();
  return true;
}

// Uri(text): the whole argument, commas and slashes included, in ASCII.
bool IsUriChar(UINT64 Character) {
  // Printable ASCII without parentheses, which enclose the fields of a node in the text. The same
  // test serves both directions, so text that ShowUri writes is made of characters that ParseUri
  // takes.
  return Character >= 0x20 && Character <= 0x7E && Character != '(' && Character != ')';
}

bool ParseUri(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  // Rest and not Next, since Next would stop at the first comma of the address.
  Span Uri = Args.Rest();
  Out.Begin(Form.Type, Form.SubType);
  for (const CHAR16 *Cursor = Uri.Begin; Cursor != Uri.End; Cursor++) {
    if (!IsUriChar(*Cursor)) return false;
    Out.Byte(*Cursor);
  }
  return true;
}

bool ShowUri(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  // An empty body passes with no turn of the loop and is shown with an empty field.
  for (UINTN Index = 0; Index < Node.BodyLength; Index++) {
    if (!IsUriChar(Node.U8(Index))) return false;
  }
  FieldList List(Out, Form.Name);
  WriteAsciiText(Node, 0, Node.BodyLength, List.Field());
  List.Close();
  return true;
}

constexpr UINT8 kMsg = MESSAGING_DEVICE_PATH;
constexpr LayoutField kVlan[] = {{2, FieldText::Hex}};

constexpr NodeForm kForms[] = {
    {"MAC", kMsg, MSG_MAC_ADDR_DP, ParseMac, ShowMac},
    {"IPv4", kMsg, MSG_IPv4_DP, ParseIpv4, ShowIpv4},
    {"IPv6", kMsg, MSG_IPv6_DP, ParseIpv6, ShowIpv6},
    LayoutForm("Vlan", kMsg, MSG_VLAN_DP, kVlan),
    {"iSCSI", kMsg, MSG_ISCSI_DP, ParseIscsi, ShowIscsi},
    {"Uri", kMsg, MSG_URI_DP, ParseUri, ShowUri},
    {"Dns", kMsg, MSG_DNS_DP, ParseDns, ShowDns},
};

}  // namespace

FormTable NetworkForms() { return TableOf(kForms); }

}  // namespace DevicePathText
