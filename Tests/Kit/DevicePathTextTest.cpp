// Device path <-> text: exact bytes per node form, canonical text, round trips,
// malformed input in both directions, and the pool wrappers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Library/DevicePathLib.h>
#include <Library/DevicePathTextLib.h>
#include <Uefi.h>

namespace {

using Bytes = std::vector<UINT8>;

// Widens byte by byte, which is right only for ASCII text; the tables in these tests hold nothing
// else.
std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// For failure messages only.
std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t Character : Text) Out += Character < 0x80 ? static_cast<char>(Character) : '?';
  return Out;
}

// Writes upper-case digits with the high half of each byte first, the spelling used in the tables,
// so results can be compared as strings.
std::string HexOf(const Bytes &Data) {
  std::string Out;
  for (UINT8 Byte : Data) {
    Out += "0123456789ABCDEF"[Byte >> 4];
    Out += "0123456789ABCDEF"[Byte & 0xF];
  }
  return Out;
}

Bytes BytesOf(const std::string &Hex) {
  Bytes Out;
  // Testing Index + 1 rather than Size - 1 keeps an empty string from wrapping around, and drops
  // an odd last digit. Some table rows split a byte between two adjacent literals, which is
  // harmless as the compiler joins them first.
  for (size_t Index = 0; Index + 1 < Hex.size(); Index += 2) {
    Out.push_back(static_cast<UINT8>(std::stoul(Hex.substr(Index, 2), nullptr, 16)));
  }
  return Out;
}

// Converts text held at the very end of an exact-size heap block, so that a read
// past the terminator leaves the block. Also checks that a buffer one byte short
// gets no byte past its end.
std::string FromText(const std::u16string &Text) {
  std::unique_ptr<CHAR16[]> Held(new CHAR16[Text.size() + 1]);
  std::copy(Text.begin(), Text.end(), Held.get());
  Held[Text.size()] = 0;
  // With no buffer and no capacity the call only measures. It gives the size in bytes with the end
  // node included, or 0 for text it rejects, which the tests see as "fail".
  UINTN Size = DevicePathFromText(Held.get(), nullptr, 0);
  if (Size == 0) return "fail";
  // One guard byte more than the path needs. The filler 0xEE cannot be mistaken for output at the
  // last position, since the end node 7F FF 04 00 finishes with 00.
  Bytes Path(Size + 1, 0xEE);
  // The short call has to come before the full one: only then does Path[Size - 1] still hold the
  // filler that shows whether anything was written past the capacity. It must also report the full
  // size, not the part that fitted.
  EXPECT_EQ(Size, DevicePathFromText(Held.get(), Path.data(), Size - 1));
  EXPECT_EQ(0xEE, Path[Size - 1]) << Narrow(Text) << ": wrote past the capacity";
  EXPECT_EQ(Size, DevicePathFromText(Held.get(), Path.data(), Size));
  EXPECT_EQ(0xEE, Path[Size]) << Narrow(Text) << ": wrote past the capacity";
  // Drops the guard byte, so the hex text holds the path alone.
  Path.resize(Size);
  return HexOf(Path);
}

std::string FromText(const std::string &Text) { return FromText(Wide(Text)); }

// Converts a path held in an exact-size heap block whose size is MaxPathSize.
std::u16string ToText(const Bytes &Path) {
  // An empty path still gets a real one-byte block to point at, while the size handed to the
  // converter stays 0.
  std::unique_ptr<UINT8[]> Held(new UINT8[Path.size() == 0 ? 1 : Path.size()]);
  std::copy(Path.begin(), Path.end(), Held.get());
  auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Held.get());
  // The count is in CHAR16 units and includes the terminator, so a valid path with empty text
  // gives 1 and only a rejected path gives 0.
  UINTN Count = DevicePathToText(Node, Path.size(), nullptr, 0);
  if (Count == 0) return u"fail";
  // The filler is not zero, so the check of the last unit below proves that the converter wrote
  // the terminator there itself.
  std::vector<CHAR16> Text(Count, u'#');
  EXPECT_EQ(Count, DevicePathToText(Node, Path.size(), Text.data(), Count));
  EXPECT_EQ(0, Text[Count - 1]);
  return std::u16string(Text.data());
}

struct TextCase {
  const char *Text;       // as written by a caller
  const char *Canonical;  // null when Text is already canonical
  const char *Hex;        // the whole path, end node included
};

// The first row shows the layout. 02 01 0C00 is type 2, subtype 1 and the 12-byte length, low byte
// first; D041030A is the ID 0x0A0341D0 and four zero bytes are the instance. Then 01 01 0600 03 14
// is the Pci node, with the function before the device, unlike the text. 7F FF 0400 ends the path.
// A row such as Foo(1) reads as a file name but is written as MediaPath, because its parentheses
// would not be plain file text.
const TextCase kCases[] = {
    {"PciRoot(0x0)/Pci(0x14,0x3)", nullptr, "02010C00D041030A00000000" "010106000314" "7FFF0400"},
    {"PciRoot(0)/Pci(20,3)", "PciRoot(0x0)/Pci(0x14,0x3)", "02010C00D041030A00000000" "010106000314" "7FFF0400"},
    {"PciRoot()", "PciRoot(0x0)", "02010C00D041030A00000000" "7FFF0400"},
    {"PcieRoot(0x1)", nullptr, "02010C00D041080A01000000" "7FFF0400"},
    {"Acpi(PNP0A03,0)", "PciRoot(0x0)", "02010C00D041030A00000000" "7FFF0400"},
    {"Acpi(PNP0501,0x1)", "Serial(0x1)", "02010C00D041010501000000" "7FFF0400"},
    {"Acpi(0x12345678,2)", "Acpi(USX1234,0x2)", "02010C007856341202000000" "7FFF0400"},
    {"Acpi(0xFFFF,0x0)", nullptr, "02010C00FFFF000000000000" "7FFF0400"},
    {"AcpiAdr(0x80010100,0x80010200)", nullptr, "02030C00000101800002018" "0" "7FFF0400"},
    {"Pci(0x1F,0x7)", nullptr, "01010600071F" "7FFF0400"},
    {"Pci(0X1f,07)", "Pci(0x1F,0x7)", "01010600071F" "7FFF0400"},
    {"Ctrl(0x2)", nullptr, "010508000200000" "0" "7FFF0400"},
    {"VenHw(09576E91-6D3F-11D2-8E39-00A0C969723B)", nullptr, "01041400916E57093F6DD2118E3900A0C969723B" "7FFF0400"},
    {"VenHw(09576e91-6d3f-11d2-8e39-00a0c969723b,0102ab)", "VenHw(09576E91-6D3F-11D2-8E39-00A0C969723B,0102AB)",
     "01041700916E57093F6DD2118E3900A0C969723B0102AB" "7FFF0400"},
    {"USB(3,0)", "USB(0x3,0x0)", "030506000300" "7FFF0400"},
    {"UsbClass(0x46D,0xC52B,3,1,2)", "UsbHID(0x46D,0xC52B,0x1,0x2)", "030F0B006D042BC5030102" "7FFF0400"},
    {"UsbClass()", "UsbClass(0xFFFF,0xFFFF,0xFF,0xFF,0xFF)", "030F0B00FFFFFFFFFFFFFF" "7FFF0400"},
    {"UsbWwid(0x46D,0xC52B,0x1,\"AB\")", nullptr, "03100E0001006D042BC541004200" "7FFF0400"},
    {"UsbWwid(0x46D,0xC52B,0x1,AB)", "UsbWwid(0x46D,0xC52B,0x1,\"AB\")", "03100E0001006D042BC541004200" "7FFF0400"},
    {"Scsi(0x2,0x5)", nullptr, "0302080002000500" "7FFF0400"},
    {"Sata(1)", "Sata(0x1,0xFFFF,0x0)", "03120A000100FFFF0000" "7FFF0400"},
    {"Sata(0x0,0x2,0x3)", nullptr, "03120A00000002000300" "7FFF0400"},
    {"NVMe(0x1,00-11-22-33-44-55-66-77)", nullptr, "031710000100000000112233445566" "77" "7FFF0400"},
    {"MAC(001122AABBCC,0x1)", nullptr,
     "030B2500001122AABBCC" "0000000000000000000000000000000000000000000000000000" "01" "7FFF0400"},
    {"MAC(001122aabbcc)", "MAC(001122AABBCC,0x0)",
     "030B2500001122AABBCC" "0000000000000000000000000000000000000000000000000000" "00" "7FFF0400"},
    {"IPv4(192.168.0.1,TCP,Static,192.168.0.2,192.168.0.254,255.255.255.0)", nullptr,
     "030C1B00" "C0A80002" "C0A80001" "0000" "0000" "0600" "01" "C0A800FE" "FFFFFF00" "7FFF0400"},
    {"IPv4(10.0.0.1:69,UDP)", "IPv4(10.0.0.1:69,UDP,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
     "030C1B00" "00000000" "0A000001" "0000" "4500" "1100" "00" "00000000" "00000000" "7FFF0400"},
    {"Uart(115200,8,N,1)", nullptr, "030E130000000000" "00C2010000000000" "080101" "7FFF0400"},
    {"Uart()", "Uart(115200,8,N,1)", "030E130000000000" "00C2010000000000" "080101" "7FFF0400"},
    {"Uart(9600,7,E,1.5)", nullptr, "030E130000000000" "8025000000000000" "070202" "7FFF0400"},
    {"HD(1,MBR,0x1234ABCD,0x800,0x100000)", nullptr,
     "04012A00" "01000000" "0008000000000000" "0000100000000000" "CDAB3412000000000000000000000000" "0101"
     "7FFF0400"},
    {"HD(2,GPT,09576E91-6D3F-11D2-8E39-00A0C969723B,0x22,0x1000)", nullptr,
     "04012A00" "02000000" "2200000000000000" "0010000000000000" "916E57093F6DD2118E3900A0C969723B" "0202"
     "7FFF0400"},
    {"FvFile(09576E91-6D3F-11D2-8E39-00A0C969723B)", nullptr, "04061400916E57093F6DD2118E3900A0C969723B" "7FFF0400"},
    // File paths: bare text, and any node whose name is not a known form.
    {"\\A.EFI", nullptr, "04041200" "5C0041002E00450046004900" "0000" "7FFF0400"},
    {"Foo(1)", "MediaPath(0x4,46006F006F00280031002900" "0000)", "04041200" "46006F006F00280031002900" "0000" "7FFF0400"},
    {"PciRoot(0x0)/Pci(0x1,0x0)/\\A.EFI", nullptr,
     "02010C00D041030A00000000" "010106000001" "04041200" "5C0041002E00450046004900" "0000" "7FFF0400"},
    // Generic forms, kept when the node's own form cannot express it.
    {"HardwarePath(0x6,01FF)", nullptr, "0106060001FF" "7FFF0400"},
    {"HardwarePath(1,0020)", "HardwarePath(0x1,0020)", "010106000020" "7FFF0400"},
    {"Msg(5,0300)", "USB(0x3,0x0)", "030506000300" "7FFF0400"},
    {"Path(0x5,0x1,AABB)", "BbsPath(0x1,AABB)", "05010600AABB" "7FFF0400"},
    {"Path(3,0x7F,)", "Msg(0x7F,)", "037F0400" "7FFF0400"},
    // Instances.
    {"PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)", nullptr,
     "02010C00D041030A00000000" "010106000001" "7F010400" "02010C00D041030A01000000" "7FFF0400"},
};

// Covers both spellings, canonical or not. FromText adds the measuring and capacity checks for
// each row.
TEST(KitDevicePathText, TextToBytes) {
  for (const TextCase &Case : kCases) {
    EXPECT_EQ(Case.Hex, FromText(Case.Text)) << Case.Text;
  }
}

TEST(KitDevicePathText, BytesToCanonicalTextAndBack) {
  for (const TextCase &Case : kCases) {
    // A null Canonical means that Text already has the form the converter writes.
    std::string Canonical = Case.Canonical != nullptr ? Case.Canonical : Case.Text;
    EXPECT_EQ(Wide(Canonical), ToText(BytesOf(Case.Hex))) << Case.Text;
    // Closes the circle: Pci(20,3) gives bytes that print as Pci(0x14,0x3), and that text has to
    // give the same bytes again.
    EXPECT_EQ(Case.Hex, FromText(Canonical)) << Canonical;
  }
}

TEST(KitDevicePathText, MalformedTextFails) {
  // Many rows sit just past a limit: Pci takes devices up to 0x1F and functions up to 7,
  // USB(256,0) needs a ninth bit, and the long MAC has 33 bytes for a 32-byte field.
  // 18446744073709551616 is 2 to the power 64, which would wrap to 0 in 64-bit arithmetic and pass
  // as a valid number if overflow went unnoticed. Others break the structure with empty nodes or
  // instances, stray parentheses or a missing quote.
  const char *const Texts[] = {
      "Pci(0x20,0)", "Pci(0,8)", "Pci(0,0", "Pci(0,0)x", "Pci(1)", "Pci(1,2,3)", "Pci(1,)", "Pci(0x,0)", "Pci(1a,0)",
      "Pci(-1,0)", "Pci( 1,0)", "Pci(1,0))", "USB(256,0)", "Scsi(65536,0)", "Ctrl(0x100000000)",
      "Ctrl(18446744073709551616)", "MemoryMapped(0,0x10000000000000000,0)", "PciRoot(0)//Pci(0,0)", "PciRoot(0)/",
      "/PciRoot(0)", "PciRoot(0),", ",PciRoot(0)", "PciRoot(0),,PciRoot(1)", "Acpi(PNP0A0G,0)", "Acpi(pnp0a03,0)",
      "Acpi(PNP0A03,0x100000000)", "VenHw(09576E91-6D3F-11D2-8E39-00A0C969723)",
      "VenHw(09576E91-6D3F-11D2-8E39-00A0C969723B,123)", "VenHw(09576E91x6D3F-11D2-8E39-00A0C969723B)", "MAC(00112)",
      "MAC(001122334455667788990011223344556677889900112233445566778899001122)", "IPv4(1.2.3)", "IPv4(1.2.3.256)",
      "IPv4(1.2.3.4,XYZ)", "IPv4(1.2.3.4,TCP,Fixed)", "IPv4(1.2.3.4:65536)", "Uart(115200,8,X,1)",
      "Uart(115200,8,N,3)", "Uart(115200,256)", "HD(1,FAT,0,0,0)", "HD(1,MBR,0x100000000,0,0)", "HD(1,MBR,0,0)",
      "NVMe(1,00-11-22-33-44-55-66)", "NVMe(1,00:11:22:33:44:55:66:77)", "UsbWwid(1,2,3,\"ab)", "UsbWwid(1,2)",
      "Path(0x7F,0xFF,)", "Path(256,0,)", "Msg(0x5,030)", "a)b", "a(b", "",
  };
  for (const char *Text : Texts) {
    EXPECT_EQ("fail", FromText(Text)) << Text;
  }
  // Null text gives 0 just as malformed text does, so a caller has a single failure value to test.
  EXPECT_EQ(0u, DevicePathFromText(nullptr, nullptr, 0));
}

TEST(KitDevicePathText, MalformedPathFailsWithoutReadingPastItsSize) {
  const std::string Pci = "010106000314";
  const char *const Paths[] = {
      "010103000314" "7FFF0400",    // node shorter than its header
      "010107000314" "7FFF0400",    // node running into the end node
      "010106000314",               // no end node
      "010106000314" "7FFF04",      // end node cut by the size
      "0101",                       // header cut by the size
      "7F010400" "7FFF0400",        // empty first instance
      "010106000314" "7F010400" "7FFF0400",  // empty last instance
      "010106000314" "7F020400",    // end-type node of another subtype
      "010106000314" "7FFF080000000000",  // end node longer than its header
      "",
  };
  // ToText holds each path in a block of its exact size, so a converter that believed a node's
  // length field over the given size would read outside the block, where a memory checker can
  // notice it.
  for (const char *Path : Paths) {
    EXPECT_EQ(u"fail", ToText(BytesOf(Path))) << Path;
  }
  // The size of 100 shows that the null pointer itself is refused, not merely a size of zero.
  EXPECT_EQ(0u, DevicePathToText(nullptr, 100, nullptr, 0));
  EXPECT_EQ(u"", ToText(BytesOf("7FFF0400")));  // only an end node: empty text
}

TEST(KitDevicePathText, ShortTextBufferHoldsTheCutText) {
  Bytes Path = BytesOf("02010C00D041030A00000000" "7FFF0400");
  auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  // Larger than both capacities used below, so that a write past the capacity lands in this array
  // and can be seen.
  CHAR16 Text[8];
  std::fill(std::begin(Text), std::end(Text), u'#');
  // PciRoot(0x0) has 12 characters, so 13 units are needed whatever the capacity. With room for 5,
  // four characters and a terminator are stored.
  EXPECT_EQ(13u, DevicePathToText(Node, Path.size(), Text, 5));  // "PciRoot(0x0)" and terminator
  EXPECT_EQ(u"PciR", std::u16string(Text));
  // The first unit beyond the stated capacity still holds the filler.
  EXPECT_EQ(u'#', Text[5]);
  // A capacity of 1 leaves room for the terminator only.
  EXPECT_EQ(13u, DevicePathToText(Node, Path.size(), Text, 1));
  EXPECT_EQ(0, Text[0]);
}

// Node bytes assembled field by field from the node layouts, apart from the kit.
Bytes Le(UINT64 Value, size_t Size) {
  Bytes Out;
  // The lowest byte goes first: Le(0x1234, 2) gives 34 12. Higher bytes that do not fit are
  // dropped without notice, so a field helper that is too narrow cuts its value. Size may be at
  // most 8, as a larger one would shift by the full width of Value.
  for (size_t Index = 0; Index < Size; Index++) Out.push_back(static_cast<UINT8>(Value >> (8 * Index)));
  return Out;
}
Bytes U8(UINT64 Value) { return Le(Value, 1); }
Bytes U16(UINT64 Value) { return Le(Value, 2); }
Bytes U32(UINT64 Value) { return Le(Value, 4); }
Bytes U64(UINT64 Value) { return Le(Value, 8); }
Bytes Zeros(size_t Size) { return Bytes(Size, 0); }
// Adds no terminator, for fields whose length follows from the node, such as a URI or an iSCSI
// target name.
Bytes Ascii(const std::string &Text) { return Bytes(Text.begin(), Text.end()); }
// Appends one zero byte, so AsciiZ("") is a single 00. An empty string in an AcpiEx or BBS node
// still takes up that byte.
Bytes AsciiZ(const std::string &Text) { return Ascii(Text + '\0'); }
// The first three parts are stored low byte first, while Data4 is taken in reading order as 16 hex
// digits. 09576E91-6D3F-11D2 therefore becomes 916E5709 3F6D D211, followed by 8E3900A0C969723B
// unchanged.
Bytes Guid(UINT32 Data1, UINT16 Data2, UINT16 Data3, const std::string &Data4) {
  Bytes Out = U32(Data1);
  for (const Bytes &Part : {U16(Data2), U16(Data3), BytesOf(Data4)}) Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

Bytes Node(UINT8 Type, UINT8 SubType, std::initializer_list<Bytes> Fields) {
  // The two length bytes are placeholders until the fields are in place.
  Bytes Out = {Type, SubType, 0, 0};
  for (const Bytes &Field : Fields) Out.insert(Out.end(), Field.begin(), Field.end());
  // The length counts the four header bytes too: Node(1, 2, {U8(5)}) gives 01 02 05 00 05.
  Out[2] = static_cast<UINT8>(Out.size());
  Out[3] = static_cast<UINT8>(Out.size() >> 8);
  return Out;
}
Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes &Node : Nodes) Out.insert(Out.end(), Node.begin(), Node.end());
  // Appends the end node that closes the whole path, so callers pass only the nodes before it.
  // Separators between instances are not added.
  for (UINT8 Byte : {0x7F, 0xFF, 0x04, 0x00}) Out.push_back(Byte);
  return Out;
}

// The bytes and the text below are one GUID in two spellings; the table rows rely on both, so
// change them together.
const Bytes kSomeGuid = Guid(0x09576E91, 0x6D3F, 0x11D2, "8E3900A0C969723B");
const char kSomeGuidText[] = "09576E91-6D3F-11D2-8E39-00A0C969723B";
// The upper half is the product number 0A03 and the lower half, 0x41D0, the packed letters PNP.
// U32 stores it as D0 41 03 0A.
constexpr UINT32 kPnp0A03 = 0x0A0341D0;
constexpr UINT32 kPnp0A08 = 0x0A0841D0;

struct NodeCase {
  std::string Text;
  std::string Canonical;  // empty when Text is already canonical
  Bytes Path;
};

// Builds the table on each call and returns it by value, as some texts are joined at run time.
// Text order and byte order often differ, so rows have to be written with care. AcpiEx names the
// ID, the compatible ID and then the UID, but the node stores the UID second; the three strings
// swap in the same way. IPv6 text begins with the remote address, while the node begins with the
// local one.
std::vector<NodeCase> NodeFormCases() {
  const std::string G = kSomeGuidText;
  // The drive bay of SAS and SasEx is stored as one less in the high byte of the topology word:
  // bay 3 gives 0x0262, 16 gives 0x0F02 and 256 gives 0xFF02. That limits bays to 1 to 256. Rows
  // with an empty second column are canonical as written. Where a canonical text is given, the
  // first text tests a looser spelling, such as decimal numbers or omitted arguments.
  std::vector<NodeCase> Cases = {
      // Hardware
      {"PcCard(0x5)", "", Path({Node(1, 2, {U8(5)})})},
      {"MemoryMapped(0xB,0x1000,0x1FFF)", "", Path({Node(1, 3, {U32(0xB), U64(0x1000), U64(0x1FFF)})})},
      {"BMC(0x1,0xCA2)", "", Path({Node(1, 6, {U8(1), U64(0xCA2)})})},
      // ACPI
      {"AcpiEx(PNP0A03,PNP0A08,0x1,,,)", "", Path({Node(2, 2, {U32(kPnp0A03), U32(1), U32(kPnp0A08), Zeros(3)})})},
      {"AcpiEx(0x12345678,0,0,ABCD0001,XYZ,uid7)", "AcpiEx(USX1234,0x0,0x0,ABCD0001,XYZ,uid7)",
       Path({Node(2, 2, {U32(0x12345678), U32(0), U32(0), AsciiZ("ABCD0001"), AsciiZ("uid7"), AsciiZ("XYZ")})})},
      {"AcpiExp(PNP0A03,PNP0A08,abc)", "",
       Path({Node(2, 2, {U32(kPnp0A03), U32(0), U32(kPnp0A08), AsciiZ(""), AsciiZ("abc"), AsciiZ("")})})},
      {"AcpiExp(PNP0A03,0,7a)", "AcpiExp(PNP0A03,0x0,7a)",
       Path({Node(2, 2, {U32(kPnp0A03), U32(0), U32(0), AsciiZ(""), AsciiZ("7a"), AsciiZ("")})})},
      {"PciRoot(bridge)", "",
       Path({Node(2, 2, {U32(kPnp0A03), U32(0), U32(0), AsciiZ(""), AsciiZ("bridge"), AsciiZ("")})})},
      {"PcieRoot(x1)", "", Path({Node(2, 2, {U32(kPnp0A08), U32(0), U32(0), AsciiZ(""), AsciiZ("x1"), AsciiZ("")})})},
      {"Floppy(1)", "Floppy(0x1)", Path({Node(2, 1, {U32(0x060441D0), U32(1)})})},
      {"Keyboard()", "Keyboard(0x0)", Path({Node(2, 1, {U32(0x030141D0), U32(0)})})},
      {"ParallelPort(0x2)", "", Path({Node(2, 1, {U32(0x040141D0), U32(2)})})},
      // Messaging: buses and devices
      {"Ata(Secondary,Slave,0x2)", "", Path({Node(3, 1, {U8(1), U8(1), U16(2)})})},
      {"Ata(0,1,5)", "Ata(Primary,Slave,0x5)", Path({Node(3, 1, {U8(0), U8(1), U16(5)})})},
      {"Fibre(0x1122334455667788,0x1)", "", Path({Node(3, 3, {U32(0), U64(0x1122334455667788), U64(1)})})},
      {"FibreEx(0x0011223344556677,0x0000000000000001)", "",
       Path({Node(3, 0x15, {U32(0), BytesOf("0011223344556677"), BytesOf("0000000000000001")})})},
      {"FibreEx(1,0x2)", "FibreEx(0x0000000000000001,0x0000000000000002)",
       Path({Node(3, 0x15, {U32(0), BytesOf("0000000000000001"), BytesOf("0000000000000002")})})},
      {"I1394(0x8899AABBCCDDEEFF)", "", Path({Node(3, 4, {U32(0), U64(0x8899AABBCCDDEEFF)})})},
      {"I2O(0x7)", "", Path({Node(3, 6, {U32(7)})})},
      {"Infiniband(0x1," + G + ",0x2,0x3,0x4)", "", Path({Node(3, 9, {U32(1), kSomeGuid, U64(2), U64(3), U64(4)})})},
      {"UsbAudio()", "UsbAudio(0xFFFF,0xFFFF,0xFF,0xFF)",
       Path({Node(3, 0xF, {U16(0xFFFF), U16(0xFFFF), U8(1), U8(0xFF), U8(0xFF)})})},
      {"UsbClass(1,2,0xFF,3,4)", "UsbClass(0x1,0x2,0xFF,0x3,0x4)",
       Path({Node(3, 0xF, {U16(1), U16(2), U8(0xFF), U8(3), U8(4)})})},
      {"Unit(0x3)", "", Path({Node(3, 0x11, {U8(3)})})},
      {"UFS(0x1,0x2)", "", Path({Node(3, 0x19, {U8(1), U8(2)})})},
      {"SD(0x1)", "", Path({Node(3, 0x1A, {U8(1)})})},
      {"eMMC(0)", "eMMC(0x0)", Path({Node(3, 0x1D, {U8(0)})})},
      {"Bluetooth(001122334455)", "", Path({Node(3, 0x1B, {BytesOf("001122334455")})})},
      {"BluetoothLE(001122aabbcc,1)", "BluetoothLE(001122AABBCC,0x1)",
       Path({Node(3, 0x1E, {BytesOf("001122AABBCC"), U8(1)})})},
      {"Wi-Fi(HomeNet)", "", Path({Node(3, 0x1C, {Ascii("HomeNet"), Zeros(25)})})},
      {"Wi-Fi()", "", Path({Node(3, 0x1C, {Zeros(32)})})},
      {"NVDIMM(" + G + ")", "", Path({Node(3, 0x20, {kSomeGuid})})},
      // Messaging: network
      {"IPv6(2001:db8::1,TCP,Static,fe80::2,fe80::1,64)", "",
       Path({Node(3, 0xD,
                  {BytesOf("FE800000000000000000000000000002"), BytesOf("20010DB8000000000000000000000001"), U16(0),
                   U16(0), U16(6), U8(0), U8(64), BytesOf("FE800000000000000000000000000001")})})},
      {"IPv6([2001:DB8::1]:80,UDP,StatefulAutoConfigure,[::1]:1234)",
       "IPv6([2001:db8::1]:80,UDP,StatefulAutoConfigure,[::1]:1234,::,0)",
       Path({Node(3, 0xD,
                  {BytesOf("00000000000000000000000000000001"), BytesOf("20010DB8000000000000000000000001"), U16(1234),
                   U16(80), U16(17), U8(2), U8(0), Zeros(16)})})},
      {"IPv6(2001:0db8:0:0:1:0:0:1,0x84,StatelessAutoConfigure)",
       "IPv6(2001:db8::1:0:0:1,0x84,StatelessAutoConfigure,::,::,0)",
       Path({Node(3, 0xD,
                  {Zeros(16), BytesOf("20010DB8000000000001000000000001"), U16(0), U16(0), U16(0x84), U8(1), U8(0),
                   Zeros(16)})})},
      {"IPv6(1:2:3:4:5:6:7:8)", "IPv6(1:2:3:4:5:6:7:8,0x0,Static,::,::,0)",
       Path({Node(3, 0xD,
                  {Zeros(16), BytesOf("00010002000300040005000600070008"), U16(0), U16(0), U16(0), U8(0), U8(0),
                   Zeros(16)})})},
      {"Vlan(100)", "Vlan(0x64)", Path({Node(3, 0x14, {U16(100)})})},
      {"Dns(192.168.0.1,8.8.8.8)", "",
       Path({Node(3, 0x1F, {U8(0), BytesOf("C0A80001"), Zeros(12), BytesOf("08080808"), Zeros(12)})})},
      {"Dns(2001:db8::53)", "", Path({Node(3, 0x1F, {U8(1), BytesOf("20010DB8000000000000000000000053")})})},
      {"iSCSI(iqn.2001-04.com.example:disk,0x1,0x0000000000000005,CRC32C,None,CHAP_UNI,TCP)", "",
       Path({Node(3, 0x13,
                  {U16(0), U16(0x1002), BytesOf("0000000000000005"), U16(1), Ascii("iqn.2001-04.com.example:disk")})})},
      {"iSCSI(t,1,5)", "iSCSI(t,0x1,0x0000000000000005,None,None,None,TCP)",
       Path({Node(3, 0x13, {U16(0), U16(0x0800), BytesOf("0000000000000005"), U16(1), Ascii("t")})})},
      {"iSCSI(t,0x2,0x0,None,CRC32C,CHAP_BI,0x1)", "iSCSI(t,0x2,0x0000000000000000,None,CRC32C,CHAP_BI,0x1)",
       Path({Node(3, 0x13, {U16(1), U16(0x0008), Zeros(8), U16(2), Ascii("t")})})},
      {"Uri(http://example.com/boot.efi?a=1,b=2)", "",
       Path({Node(3, 0x18, {Ascii("http://example.com/boot.efi?a=1,b=2")})})},
      {"Uri()", "", Path({Node(3, 0x18, {})})},
      // Messaging: vendor nodes with names of their own, and SAS
      {"VenPcAnsi()", "", Path({Node(3, 0xA, {Guid(0xE0C14753, 0xF9BE, 0x11D2, "9A0C0090273FC14D")})})},
      {"VenVt100()", "", Path({Node(3, 0xA, {Guid(0xDFA66065, 0xB419, 0x11D3, "9A2D0090273FC14D")})})},
      {"VenVt100Plus()", "", Path({Node(3, 0xA, {Guid(0x7BAEC70B, 0x57E0, 0x4C76, "8E872F9E28088343")})})},
      {"VenUtf8()", "", Path({Node(3, 0xA, {Guid(0xAD15A0D6, 0x8BEC, 0x4ACF, "A073D01DE77E2D88")})})},
      {"DebugPort()", "", Path({Node(3, 0xA, {Guid(0xEBA4E8D2, 0x3858, 0x41EC, "A2812647BA9660D0")})})},
      {"UartFlowCtrl(XonXoff)", "",
       Path({Node(3, 0xA, {Guid(0x37499A9D, 0x542F, 0x4C89, "A02635DA142094E4"), U32(2)})})},
      {"UartFlowCtrl(1)", "UartFlowCtrl(Hardware)",
       Path({Node(3, 0xA, {Guid(0x37499A9D, 0x542F, 0x4C89, "A02635DA142094E4"), U32(1)})})},
      {"UartFlowCtrl(0x3)", "", Path({Node(3, 0xA, {Guid(0x37499A9D, 0x542F, 0x4C89, "A02635DA142094E4"), U32(3)})})},
      {"VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D,00)", "",
       Path({Node(3, 0xA, {Guid(0xE0C14753, 0xF9BE, 0x11D2, "9A0C0090273FC14D"), U8(0)})})},
      {"SAS(0x5000C500A1B2C3D4,0x0,0x1,SAS,External,Expanded,3)", "",
       Path({Node(3, 0xA,
                  {Guid(0xD487DDB4, 0x008B, 0x11D9, "AFDC001083FFCA4D"), U32(0), U64(0x5000C500A1B2C3D4), U64(0),
                   U16(0x0262), U16(1)})})},
      {"SAS(0x1,0x2,0x3,NoTopology)", "",
       Path({Node(3, 0xA,
                  {Guid(0xD487DDB4, 0x008B, 0x11D9, "AFDC001083FFCA4D"), U32(0), U64(1), U64(2), U16(0), U16(3)})})},
      {"SAS(0x1,0x2,0x3,SATA,Internal,Direct,,0x9)", "",
       Path({Node(3, 0xA,
                  {Guid(0xD487DDB4, 0x008B, 0x11D9, "AFDC001083FFCA4D"), U32(9), U64(1), U64(2), U16(0x11), U16(3)})})},
      {"SAS(0x1,0x2,0x3,0x103)", "",
       Path(
           {Node(3, 0xA,
                 {Guid(0xD487DDB4, 0x008B, 0x11D9, "AFDC001083FFCA4D"), U32(0), U64(1), U64(2), U16(0x103), U16(3)})})},
      {"SasEx(0x5000C500A1B2C3D4,0x0000000000000000,0x1,SATA,Internal,Direct)", "",
       Path({Node(3, 0x16, {BytesOf("5000C500A1B2C3D4"), Zeros(8), U16(0x11), U16(1)})})},
      {"SasEx(1,2,3,SAS,Internal,Direct,256)",
       "SasEx(0x0000000000000001,0x0000000000000002,0x3,SAS,Internal,Direct,256)",
       Path({Node(3, 0x16, {BytesOf("0000000000000001"), BytesOf("0000000000000002"), U16(0xFF02), U16(3)})})},
      // The drive bay is a number like any other: decimal or hex.
      {"SAS(0x5000C50012345678,0x0,0x1,SATA,External,Expanded,0x2,0x0)",
       "SAS(0x5000C50012345678,0x0,0x1,SATA,External,Expanded,2)",
       Path({Node(3, 0xA,
                  {Guid(0xD487DDB4, 0x008B, 0x11D9, "AFDC001083FFCA4D"), U32(0), U64(0x5000C50012345678), U64(0),
                   U16(0x0172), U16(1)})})},
      {"SasEx(0x5000C50012345678,0x0,0x1,SAS,Internal,Direct,0x10)",
       "SasEx(0x5000C50012345678,0x0000000000000000,0x1,SAS,Internal,Direct,16)",
       Path({Node(3, 0x16, {BytesOf("5000C50012345678"), Zeros(8), U16(0x0F02), U16(1)})})},
      // Media and BBS
      {"CDROM(0x0,0x10,0x800)", "", Path({Node(4, 2, {U32(0), U64(0x10), U64(0x800)})})},
      {"VenMedia(" + G + ",01)", "", Path({Node(4, 3, {kSomeGuid, U8(1)})})},
      {"Media(" + G + ")", "", Path({Node(4, 5, {kSomeGuid})})},
      {"Fv(" + G + ")", "", Path({Node(4, 7, {kSomeGuid})})},
      {"Offset(0x0,0x1FF)", "", Path({Node(4, 8, {U32(0), U64(0), U64(0x1FF)})})},
      {"RamDisk(0x1000,0x1FFF,0x2," + G + ")", "", Path({Node(4, 9, {U64(0x1000), U64(0x1FFF), kSomeGuid, U16(2)})})},
      {"BBS(HD,Boot disk,0x0)", "", Path({Node(5, 1, {U16(2), U16(0), AsciiZ("Boot disk")})})},
      {"BBS(0x80,,1)", "BBS(0x80,,0x1)", Path({Node(5, 1, {U16(0x80), U16(1), AsciiZ("")})})},
      // Nodes a form cannot express keep the generic form of their type.
      {"Msg(0x3,0100000000000000000000000000000000000000)", "", Path({Node(3, 3, {U32(1), U64(0), U64(0)})})},
      {"Msg(0x13,0000010000000000000000000000)", "", Path({Node(3, 0x13, {U16(0), U16(1), Zeros(8), U16(0)})})},
      {"AcpiPath(0x2,D041030A0000000000000000)", "", Path({Node(2, 2, {U32(kPnp0A03), U32(0), U32(0)})})},
      {"Msg(0x1C,41" + std::string(60, '0') + "42)", "", Path({Node(3, 0x1C, {Ascii("A"), Zeros(30), Ascii("B")})})},
      {"SasEx(0x0000000000000000,0x0000000000000000,0x0,0x3)", "", Path({Node(3, 0x16, {Zeros(16), U16(3), U16(0)})})},
      // The generic forms of a BBS node and of a node of no known type (those of
      // types 1 to 4 are above).
      {"Path(0x6,0x2,)", "", Path({Node(6, 2, {})})},
      {"BbsPath(0x1,020000004400)", "BBS(HD,D,0x0)", Path({Node(5, 1, {U16(2), U16(0), AsciiZ("D")})})},
      {"BbsPath(0x1,0200)", "", Path({Node(5, 1, {U16(2)})})},
      {"BbsPath(0x2,AB)", "", Path({Node(5, 2, {U8(0xAB)})})},
  };
  // The class names: vendor, product, subclass and protocol around an implied class.
  const std::pair<const char *, UINT8> Classes[] = {
      {"UsbCDCControl", 0x02},  {"UsbHID", 0x03},        {"UsbImage", 0x06},    {"UsbPrinter", 0x07},
      {"UsbMassStorage", 0x08}, {"UsbHub", 0x09},        {"UsbCDCData", 0x0A},  {"UsbSmartCard", 0x0B},
      {"UsbVideo", 0x0E},       {"UsbDiagnostic", 0xDC}, {"UsbWireless", 0xE0},
  };
  // The name supplies the class byte, which sits between product and subclass in the node.
  // UsbHID(0x1,0x2,0x3,0x4) therefore has the body 0100 0200 03 03 04, where the first 03 comes
  // from the name.
  for (const auto &[Name, Class] : Classes) {
    Cases.push_back(
        {std::string(Name) + "(0x1,0x2,0x3,0x4)", "", Path({Node(3, 0xF, {U16(1), U16(2), U8(Class), U8(3), U8(4)})})});
  }
  const std::pair<const char *, UINT8> SubClasses[] = {
      {"UsbDeviceFirmwareUpdate", 0x01}, {"UsbIrdaBridge", 0x02}, {"UsbTestAndMeasurement", 0x03}};
  // These names fix the subclass as well, under class 0xFE, so the text has only three numbers and
  // the last one is the protocol.
  for (const auto &[Name, SubClass] : SubClasses) {
    Cases.push_back({std::string(Name) + "(0x1,0x2,0x3)", "",
                     Path({Node(3, 0xF, {U16(1), U16(2), U8(0xFE), U8(SubClass), U8(3)})})});
  }
  // The RAM disk types with names: start, end, instance around an implied type GUID.
  const std::pair<const char *, Bytes> DiskTypes[] = {
      {"VirtualDisk", Guid(0x77AB535A, 0x45FC, 0x624B, "5560F7B281D1F96E")},
      {"VirtualCD", Guid(0x3D5ABD30, 0x4175, 0x87CE, "6D64D2ADE523C4BB")},
      {"PersistentVirtualDisk", Guid(0x5CEA02C9, 0x4D07, 0x69D3, "269F4496FBE096F9")},
      {"PersistentVirtualCD", Guid(0x08018188, 0x42CD, 0xBB48, "100F5387D53DED3D")},
  };
  // The name stands for the type GUID, which the node stores between the end address and the
  // instance. Other GUIDs need the RamDisk form, which spells the GUID out as its last argument.
  for (const auto &[Name, Type] : DiskTypes) {
    Cases.push_back(
        {std::string(Name) + "(0x1000,0x1FFF,0x1)", "", Path({Node(4, 9, {U64(0x1000), U64(0x1FFF), Type, U16(1)})})});
  }
  return Cases;
}

TEST(KitDevicePathText, EveryNodeFormReadsAndWrites) {
  for (const NodeCase &Case : NodeFormCases()) {
    // Here an empty string, not null, marks a text that is already canonical.
    const std::string &Canonical = Case.Canonical.empty() ? Case.Text : Case.Canonical;
    // The expected bytes are built by the helpers above and not by the kit. A mistake made alike
    // in both directions would survive a round trip but not this comparison.
    EXPECT_EQ(HexOf(Case.Path), FromText(Case.Text)) << Case.Text;
    EXPECT_EQ(Wide(Canonical), ToText(Case.Path)) << Case.Text;
    EXPECT_EQ(HexOf(Case.Path), FromText(Canonical)) << Canonical;
  }
}

// Each node of the table with any one byte of its body changed still reads back
// as the same bytes: a value its form cannot say falls back to a form that can.
TEST(KitDevicePathText, EveryNodeFormWithAChangedByteRoundTrips) {
  const UINT8 Values[] = {0x00, 0x01, 0x02, 0x03, 0x20, 0x2C, 0x30, 0x7F, 0x80, 0xFF};
  for (const NodeCase &Case : NodeFormCases()) {
    // Starts after the four header bytes and stops before the four of the end node, so type,
    // subtype and lengths stay valid. The addition on the left avoids an unsigned wrap. For Uri()
    // the path is 8 bytes long, 4 + 4 < 8 is false, and the loop does nothing.
    for (size_t Offset = 4; Offset + 4 < Case.Path.size(); Offset++) {
      for (UINT8 Value : Values) {
        // Works on a new copy each time, so exactly one position can differ from the table's node.
        Bytes Changed = Case.Path;
        Changed[Offset] = Value;
        std::u16string Text = ToText(Changed);
        // A node with a correct length has some textual form whatever its body holds, so failure
        // is not allowed here. The assertion ends the test at the first bad node instead of
        // repeating one error for many values.
        ASSERT_NE(u"fail", Text) << Case.Text;
        // Compares bytes and not text, because which form the converter falls back to depends on
        // the changed value.
        ASSERT_EQ(HexOf(Changed), FromText(Text)) << Case.Text << " -> " << Narrow(Text);
      }
    }
  }
}

TEST(KitDevicePathText, MalformedFormsOfTheWholeTableFail) {
  const std::string G = kSomeGuidText;
  // Pairs with the table above by going just outside what its forms accept. The Wi-Fi name has 33
  // characters for a 32-byte field, bays 0 and 257 (also as 0x101) lie outside 1 to 256, and Dns
  // mixes address families although its node has one family byte for the list. Other rows give too
  // few or too many arguments, unknown keywords, or characters the form cannot hold.
  const std::string Texts[] = {
      "Ata(Tertiary,Master,0)", "Ata(0x100,0,0)", "IPv6(1::2::3)", "IPv6(1:2:3:4:5:6:7)", "IPv6(1:2:3:4:5:6:7:8:9)",
      "IPv6(12345::)", "IPv6(1:)", "IPv6(:1)", "IPv6([::1)", "IPv6([::1]:65536)", "IPv6(::,TCP,Dynamic)",
      "IPv6(::,TCP,Static,::,[::1]:5)", "IPv6(::,TCP,Static,::,::,256)", "Dns(1.2.3.4,::1)", "Dns()",
      "Wi-Fi(" + std::string(33, 'a') + ")", "SAS(1,2,3,SAS,Inside,Direct)", "SAS(1,2,3,SAS,Internal,Direct,257)",
      "SAS(1,2,3,SAS,Internal,Direct,0x101)", "SasEx(1,2,3,SAS,Internal,Direct,0x0)", "BbsPath(0x1,0)",
      "SAS(1,2,3,SAS,Internal,Direct,0)", "SAS(1,2,3,SAS)", "SAS(1,2)", "SasEx(1,2,3,SAS,Internal,Direct,1,0x1)",
      "BBS(,x,0)", "BBS(HD,a\"b,0)", "iSCSI(name,1,0,MD5)", "iSCSI(name,1,0,None,None,CHAP)", "iSCSI(na,me,1,0)",
      "VenPcAnsi(1)", "DebugPort(" + G + ")", "Uri(a(b))", "AcpiEx(PNP0A03,0,0,a\x01,,)", "AcpiEx(PNP0A03,0)",
      "AcpiExp(PNP0A03)", "PciRoot(a,b)", "Floppy(a)", "Bluetooth(0011223344)", "BluetoothLE(001122334455)",
      "UsbHID(0x10000)", "UsbHID(1,2,3,4,5)", "UsbDeviceFirmwareUpdate(1,2,3,4)", "VirtualDisk(0,1,2,3)",
      "RamDisk(0,1,2)", "UartFlowCtrl(Software)", "UartFlowCtrl(0x100000000)", "Fibre(1)",
      "FibreEx(1,0x10000000000000000)", "Vlan(65536)", "Unit()", "SD(256)", "NVDIMM(1)", "Offset(1)", "CDROM(0,1)",
      "Media()",
  };
  for (const std::string &Text : Texts) {
    EXPECT_EQ("fail", FromText(Text)) << Text;
  }
}

// Names the kit does not know become file-path nodes; callers that want only known
// forms find them, and where they start.
TEST(KitDevicePathText, UnknownNodeIsFoundWithItsPosition) {
  // Positions count characters from the start of the whole text, earlier instances included:
  // "PciRoot(0)/" is 11 long, so Foo starts at 11, and Baz does too after a comma. A plain file
  // name is not reported, and neither is Foo( without its closing parenthesis, which is malformed
  // text and not an unknown form.
  const struct {
    const char16_t *Text;
    bool Found;
    UINTN Position;
  } Cases[] = {
      {u"PciRoot(0)/Foo(1)", true, 11},
      {u"Bar()", true, 0},
      {u"Pci(0,0)/Qux(1)x", true, 9},
      {u"PciRoot(0),Baz(x)/Pci(0,0)", true, 11},
      {u"PciRoot(0)/Pci(1,0)/UsbHID()/Wi-Fi(a)/Uri(x,y)", false, 0},
      {u"PciRoot(0)/\\EFI\\BOOT.EFI", false, 0},
      {u"Foo(", false, 0},
  };
  for (const auto &Case : Cases) {
    // No row expects 99, so a call that reports a node without storing its position fails.
    UINTN Position = 99;
    EXPECT_EQ(Case.Found, DevicePathTextUnknownNode(reinterpret_cast<const CHAR16 *>(Case.Text), &Position) == TRUE)
        << Narrow(Case.Text);
    // Nothing is expected of Position when no unknown node is found.
    if (Case.Found) {
      EXPECT_EQ(Case.Position, Position) << Narrow(Case.Text);
    }
  }
  // Null text counts as having no unknown node, and the position pointer may be null in that case.
  EXPECT_FALSE(DevicePathTextUnknownNode(nullptr, nullptr));
}

// Any node, whatever its body, reads back as the same bytes from its text.
TEST(KitDevicePathText, RandomNodesRoundTripThroughText) {
  // The fixed seed gives the same nodes on every run, so a failure can be repeated.
  std::mt19937 Random(20261222);
  const UINT8 Types[] = {1, 2, 3, 4, 5, 0x20};
  for (int Round = 0; Round < 4000; Round++) {
    // The elements are one byte each, so sizeof is also their number.
    UINT8 Type = Types[Random() % sizeof(Types)];
    // Gives subtypes 0 to 0x23, which covers those in the table, up to 0x20, and some that have no
    // form of their own.
    UINT8 SubType = static_cast<UINT8>(Random() % 0x24);
    // At most 60 body bytes, so the node is no longer than 64 and the high length byte below can
    // stay 0.
    size_t BodyLength = Random() % 61;
    Bytes Path = {Type, SubType, static_cast<UINT8>(4 + BodyLength), 0};
    for (size_t Index = 0; Index < BodyLength; Index++) {
      // Mostly small values, so that the nodes often fit their own forms.
      UINT32 Draw = Random();
      // The two lowest bits choose the kind and the bits from 8 up give the value: a quarter of
      // the bytes can be anything, a quarter are 0 and half lie between 0 and 7.
      Path.push_back(static_cast<UINT8>(Draw % 4 == 0 ? Draw >> 8 : Draw % 4 == 1 ? 0 : (Draw >> 8) % 8));
    }
    for (UINT8 Byte : BytesOf("7FFF0400")) Path.push_back(Byte);
    std::u16string Text = ToText(Path);
    ASSERT_NE(u"fail", Text) << HexOf(Path);
    // The message holds the path in hex, which BytesOf can turn back into a failing case to study
    // alone.
    ASSERT_EQ(HexOf(Path), FromText(Text)) << HexOf(Path);
  }
}

// The pool wrappers over a fake boot-services table whose pool is malloc.
EFI_BOOT_SERVICES FakeBootServices;
// How many of the next allocations fail. Each failed one takes one off, so a test sets 1 to fail
// only the next, and the count is back at 0 once that allocation has been tried.
int PoolFailures = 0;

// On a forced failure Buffer is left as it was, so the code under test has to go by the status.
// The memory type is ignored.
EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (PoolFailures > 0) {
    PoolFailures--;
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = std::malloc(Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePool(VOID *Buffer) {
  // Has to match the malloc above, so that a memory checker can see leaks and double frees in the
  // wrappers.
  std::free(Buffer);
  return EFI_SUCCESS;
}

}  // namespace

// Defined outside the unnamed namespace so that the image sources included below use this same
// pointer. It is null except while PoolWrappers runs.
EFI_BOOT_SERVICES *gBS;

// The wrappers and the pool routines are image code; compile them into the test.
#include "../../Platform/Kit/DevicePathConvert.cpp"
#include "../../Platform/Kit/MemoryAllocation.cpp"

TEST(KitDevicePathText, PoolWrappers) {
  // Only these two services are filled in. The table has static storage, so its other entries are
  // null, and a wrapper that came to need another service would crash here until a fake is added.
  FakeBootServices.AllocatePool = FakeAllocatePool;
  FakeBootServices.FreePool = FakeFreePool;
  gBS = &FakeBootServices;

  EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(u"PciRoot(0)/Pci(20,3)");
  ASSERT_NE(nullptr, Path);
  // 12 bytes for PciRoot, 6 for Pci and 4 for the end node.
  EXPECT_EQ(22u, GetDevicePathSize(Path));
  CHAR16 *Text = ConvertDevicePathToText(Path, FALSE, TRUE);
  ASSERT_NE(nullptr, Text);
  EXPECT_EQ(u"PciRoot(0x0)/Pci(0x14,0x3)", std::u16string(Text));
  // The converted text belongs to the caller, who gives it back through the same pool; the path is
  // released in the same way further down.
  FreePool(Text);

  // Makes the next allocation fail, so the conversion of a valid path has to return null. Path
  // itself was allocated earlier and remains usable until it is freed.
  PoolFailures = 1;
  EXPECT_EQ(nullptr, ConvertDevicePathToText(Path, TRUE, FALSE));
  FreePool(Path);

  // No failure is pending any more, so the null results here come from the input: no text, empty
  // text and a device number out of range.
  EXPECT_EQ(nullptr, ConvertTextToDevicePath(nullptr));
  EXPECT_EQ(nullptr, ConvertTextToDevicePath(u""));
  EXPECT_EQ(nullptr, ConvertTextToDevicePath(u"Pci(0x20,0)"));
  EXPECT_EQ(nullptr, ConvertDevicePathToText(nullptr, FALSE, FALSE));
  // This text is valid, so only the failed allocation can explain the null result.
  PoolFailures = 1;
  EXPECT_EQ(nullptr, ConvertTextToDevicePath(u"Pci(0,0)"));
  // Takes the fake table away again, so that code running later cannot go on using it unnoticed.
  gBS = nullptr;
}
