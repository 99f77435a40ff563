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

std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// For failure messages only.
std::string Narrow(const std::u16string &Text) {
  std::string Out;
  for (char16_t Character : Text) Out += Character < 0x80 ? static_cast<char>(Character) : '?';
  return Out;
}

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
  UINTN Size = DevicePathFromText(Held.get(), nullptr, 0);
  if (Size == 0) return "fail";
  Bytes Path(Size + 1, 0xEE);
  EXPECT_EQ(Size, DevicePathFromText(Held.get(), Path.data(), Size - 1));
  EXPECT_EQ(0xEE, Path[Size - 1]) << Narrow(Text) << ": wrote past the capacity";
  EXPECT_EQ(Size, DevicePathFromText(Held.get(), Path.data(), Size));
  EXPECT_EQ(0xEE, Path[Size]) << Narrow(Text) << ": wrote past the capacity";
  Path.resize(Size);
  return HexOf(Path);
}

std::string FromText(const std::string &Text) { return FromText(Wide(Text)); }

// Converts a path held in an exact-size heap block whose size is MaxPathSize.
std::u16string ToText(const Bytes &Path) {
  std::unique_ptr<UINT8[]> Held(new UINT8[Path.size() == 0 ? 1 : Path.size()]);
  std::copy(Path.begin(), Path.end(), Held.get());
  auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Held.get());
  UINTN Count = DevicePathToText(Node, Path.size(), nullptr, 0);
  if (Count == 0) return u"fail";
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
    {"UsbClass(0x46D,0xC52B,3,1,2)", "UsbClass(0x46D,0xC52B,0x3,0x1,0x2)", "030F0B006D042BC5030102" "7FFF0400"},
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
    {"Path(0x5,0x1,AABB)", nullptr, "05010600AABB" "7FFF0400"},
    {"Path(3,0x7F,)", "Msg(0x7F,)", "037F0400" "7FFF0400"},
    // Instances.
    {"PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)", nullptr,
     "02010C00D041030A00000000" "010106000001" "7F010400" "02010C00D041030A01000000" "7FFF0400"},
};

TEST(KitDevicePathText, TextToBytes) {
  for (const TextCase &Case : kCases) {
    EXPECT_EQ(Case.Hex, FromText(Case.Text)) << Case.Text;
  }
}

TEST(KitDevicePathText, BytesToCanonicalTextAndBack) {
  for (const TextCase &Case : kCases) {
    std::string Canonical = Case.Canonical != nullptr ? Case.Canonical : Case.Text;
    EXPECT_EQ(Wide(Canonical), ToText(BytesOf(Case.Hex))) << Case.Text;
    EXPECT_EQ(Case.Hex, FromText(Canonical)) << Canonical;
  }
}

TEST(KitDevicePathText, MalformedTextFails) {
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
  for (const char *Path : Paths) {
    EXPECT_EQ(u"fail", ToText(BytesOf(Path))) << Path;
  }
  EXPECT_EQ(0u, DevicePathToText(nullptr, 100, nullptr, 0));
  EXPECT_EQ(u"", ToText(BytesOf("7FFF0400")));  // only an end node: empty text
}

TEST(KitDevicePathText, ShortTextBufferHoldsTheCutText) {
  Bytes Path = BytesOf("02010C00D041030A00000000" "7FFF0400");
  auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  CHAR16 Text[8];
  std::fill(std::begin(Text), std::end(Text), u'#');
  EXPECT_EQ(13u, DevicePathToText(Node, Path.size(), Text, 5));  // "PciRoot(0x0)" and terminator
  EXPECT_EQ(u"PciR", std::u16string(Text));
  EXPECT_EQ(u'#', Text[5]);
  EXPECT_EQ(13u, DevicePathToText(Node, Path.size(), Text, 1));
  EXPECT_EQ(0, Text[0]);
}

// Any node, whatever its body, reads back as the same bytes from its text.
TEST(KitDevicePathText, RandomNodesRoundTripThroughText) {
  std::mt19937 Random(20261222);
  const UINT8 Types[] = {1, 2, 3, 4, 5, 0x20};
  for (int Round = 0; Round < 4000; Round++) {
    UINT8 Type = Types[Random() % sizeof(Types)];
    UINT8 SubType = static_cast<UINT8>(Random() % 0x20);
    size_t BodyLength = Random() % 45;
    Bytes Path = {Type, SubType, static_cast<UINT8>(4 + BodyLength), 0};
    for (size_t Index = 0; Index < BodyLength; Index++) {
      // Mostly small values, so that the nodes often fit their own forms.
      UINT32 Draw = Random();
      Path.push_back(static_cast<UINT8>(Draw % 4 == 0 ? Draw >> 8 : Draw % 4 == 1 ? 0 : (Draw >> 8) % 8));
    }
    for (UINT8 Byte : BytesOf("7FFF0400")) Path.push_back(Byte);
    std::u16string Text = ToText(Path);
    ASSERT_NE(u"fail", Text) << HexOf(Path);
    ASSERT_EQ(HexOf(Path), FromText(Text)) << HexOf(Path);
  }
}

// The pool wrappers over a fake boot-services table whose pool is malloc.
EFI_BOOT_SERVICES FakeBootServices;
int PoolFailures = 0;

EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (PoolFailures > 0) {
    PoolFailures--;
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = std::malloc(Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

}  // namespace

EFI_BOOT_SERVICES *gBS;

// The wrappers and the pool routines are image code; compile them into the test.
#include "../../Platform/Kit/DevicePathConvert.cpp"
#include "../../Platform/Kit/MemoryAllocation.cpp"

TEST(KitDevicePathText, PoolWrappers) {
  FakeBootServices.AllocatePool = FakeAllocatePool;
  FakeBootServices.FreePool = FakeFreePool;
  gBS = &FakeBootServices;

  EFI_DEVICE_PATH_PROTOCOL *Path = ConvertTextToDevicePath(u"PciRoot(0)/Pci(20,3)");
  ASSERT_NE(nullptr, Path);
  EXPECT_EQ(22u, GetDevicePathSize(Path));
  CHAR16 *Text = ConvertDevicePathToText(Path, FALSE, TRUE);
  ASSERT_NE(nullptr, Text);
  EXPECT_EQ(u"PciRoot(0x0)/Pci(0x14,0x3)", std::u16string(Text));
  FreePool(Text);

  PoolFailures = 1;
  EXPECT_EQ(nullptr, ConvertDevicePathToText(Path, TRUE, FALSE));
  FreePool(Path);

  EXPECT_EQ(nullptr, ConvertTextToDevicePath(nullptr));
  EXPECT_EQ(nullptr, ConvertTextToDevicePath(u""));
  EXPECT_EQ(nullptr, ConvertTextToDevicePath(u"Pci(0x20,0)"));
  EXPECT_EQ(nullptr, ConvertDevicePathToText(nullptr, FALSE, FALSE));
  PoolFailures = 1;
  EXPECT_EQ(nullptr, ConvertTextToDevicePath(u"Pci(0,0)"));
  gBS = nullptr;
}
