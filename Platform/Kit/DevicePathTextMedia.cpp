// Media nodes (type 4) but the file path, and the BBS node (type 5).
#include "DevicePathTextForms.h"

namespace DevicePathText {
namespace {

// Hard-drive partitions: MBR (format and signature type 1, a 32-bit signature) or
// GPT (both 2, a GUID signature).
constexpr UINT8 kMbr = 1;
constexpr UINT8 kGpt = 2;

// The text gives the signature before start and size, while the node holds it after them. The
// signature is therefore kept as a span, and the numbers are read before Begin. The body comes to
// 4 + 8 + 8 + 16 + 1 + 1 = 38 bytes, the length ShowHardDrive asks for.
bool ParseHardDrive(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Partition, Signature = 0, Start, Size;
  if (!RequiredNumber(Args, kMaxU32, Partition)) return false;
  Span Kind = Args.Next();
  // 0 stands for a word that is neither name; it is no valid format here, so the next line can
  // refuse it.
  UINT8 Format = Kind.Is("MBR") ? kMbr : Kind.Is("GPT") ? kGpt : 0;
  if (Format == 0) return false;
  Span SignatureText = Args.Next();
  // An MBR signature is a number and is checked now; a GPT one stays text until WriteGuid reads
  // it, by which time the node has been begun.
  if (Format == kMbr && !ParseNumber(SignatureText, kMaxU32, Signature)) return false;
  if (!RequiredNumber(Args, kMaxU64, Start) || !RequiredNumber(Args, kMaxU64, Size)) return false;
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Partition, 4);
  Out.Little(Start, 8);
  Out.Little(Size, 8);
  if (Format == kGpt) {
    if (!WriteGuid(SignatureText, Out)) return false;
  } else {
    Out.Little(Signature, 4);
    // Fills the 16-byte signature field after the 4-byte MBR value, so that the two format bytes
    // land at offsets 36 and 37 for both kinds.
    Out.Little(0, 12);
  }
  // Format and signature type share one value, which is why the text needs a single word for both.
  Out.Byte(Format);
  Out.Byte(Format);
  return true;
}

bool ShowHardDrive(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != 38) return false;
  UINT64 Format = Node.U8(36);
  // Refuses what the text could not carry: two differing format bytes, an unknown format, or an
  // MBR signature with non-zero bytes behind its first four. The test stands before the FieldList
  // so that a refused node leaves no text behind.
  if (Format != Node.U8(37) || (Format != kMbr && Format != kGpt) || (Format == kMbr && !Node.AllZero(24, 12))) {
    return false;
  }
  FieldList List(Out, Form.Name);
  List.Decimal(Node.U32(0));
  List.Field().Ascii(Format == kMbr ? "MBR" : "GPT");
  if (Format == kMbr) {
    List.Hex(Node.U32(20));
  } else {
    WriteGuidText(Node, 20, List.Field());
  }
  List.Hex(Node.U64(4));
  List.Hex(Node.U64(12));
  List.Close();
  return true;
}

// RAM disks: start, end, the disk-type GUID, instance. RamDisk writes them as
// RamDisk(Start,End,Instance,Guid); the names of the four standard disk types
// leave the GUID out.
constexpr EFI_GUID kVirtualDiskGuid = {0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
constexpr EFI_GUID kVirtualCdGuid = {0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
constexpr EFI_GUID kPersistentVirtualDiskGuid = {
    0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
constexpr EFI_GUID kPersistentVirtualCdGuid = {
    0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};
// 34 bytes: start at 0, end at 8, GUID at 16, instance at 32.
constexpr UINTN kRamDiskBody = 8 + 8 + 16 + 2;

bool ParseRamDisk(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Start, End, Instance;
  if (!RequiredNumber(Args, kMaxU64, Start) || !RequiredNumber(Args, kMaxU64, End) ||
      !OptionalNumber(Args, kMaxU16, 0, Instance)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Start, 8);
  Out.Little(End, 8);
  // The GUID is the last argument but goes before the instance in the node, so the instance has to
  // be read above and the GUID taken here.
  if (!WriteGuid(Args.Next(), Out)) return false;
  Out.Little(Instance, 2);
  return true;
}

bool ShowRamDisk(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength != kRamDiskBody) return false;
  FieldList List(Out, Form.Name);
  List.Hex(Node.U64(0));
  List.Hex(Node.U64(8));
  List.Hex(Node.U16(32));
  WriteGuidText(Node, 16, List.Field());
  List.Close();
  return true;
}

// BBS(Type,Id,Flags): device type, status flags, then the description in ASCII
// with its terminating null.
constexpr Keyword kBbsTypes[] = {{"Floppy", 0x01}, {"HD", 0x02},  {"CDROM", 0x03},
                                 {"PCMCIA", 0x04}, {"USB", 0x05}, {"Network", 0x06}};

bool ParseBbs(const NodeForm &Form, Fields &Args, NodeWriter &Out) {
  UINT64 Type, Flags;
  Span TypeText = Args.Next();
  Span Description = Args.Next();
  // An empty type is turned away first, because ParseKeyword is given 0 as its default. A number
  // up to 0xFFFF is accepted beside the names.
  if (TypeText.Empty() || !ParseKeyword(TypeText, kBbsTypes, kMaxU16, 0, Type) ||
      !OptionalNumber(Args, kMaxU16, 0, Flags)) {
    return false;
  }
  Out.Begin(Form.Type, Form.SubType);
  Out.Little(Type, 2);
  Out.Little(Flags, 2);
  return WriteAscii(Description, Terminator::Null, Out);
}

bool ShowBbs(const NodeForm &Form, const NodeView &Node, TextWriter &Out) {
  if (Node.BodyLength < 5) return false;
  UINTN Length = Node.PlainStringLength(4);
  // The null must be the last byte of the node. With the description "Disk" the body is 4 + 4 + 1
  // = 9 bytes; anything behind the null would be lost in the text.
  if (4 + Length + 1 != Node.BodyLength) return false;
  FieldList List(Out, Form.Name);
  WriteKeyword(Node.U16(0), kBbsTypes, List.Field());
  WriteAsciiText(Node, 4, Length, List.Field());
  List.Hex(Node.U16(2));
  List.Close();
  return true;
}

constexpr UINT8 kMedia = MEDIA_DEVICE_PATH;
constexpr LayoutField kU64 = {8, FieldText::Hex};
constexpr LayoutField kCdrom[] = {{4, FieldText::Hex}, kU64, kU64};
constexpr LayoutField kOffset[] = {{4, FieldText::Hidden}, kU64, kU64};
// The same 34 bytes as kRamDiskBody. The instance may be left out and is then 0.
constexpr LayoutField kRamDiskOfType[] = {kU64, kU64, kVendorGuidField, {2, FieldText::Hex, true, 0}};

// Type is passed on by address, so it has to be a constant that outlives the table, as the four
// GUIDs above do.
constexpr NodeForm RamDiskForm(const char *Name, const EFI_GUID &Type) {
  return LayoutForm(Name, kMedia, MEDIA_RAM_DISK_DP, kRamDiskOfType, &Type);
}

// ShowRamDisk takes a body with whatever GUID, so the four named disk types stand above the
// RamDisk row. A search from the top then meets the shorter name first.
constexpr NodeForm kForms[] = {
    {"HD", kMedia, MEDIA_HARDDRIVE_DP, ParseHardDrive, ShowHardDrive},
    LayoutForm("CDROM", kMedia, MEDIA_CDROM_DP, kCdrom),
    {"VenMedia", kMedia, MEDIA_VENDOR_DP, ParseVendor, ShowVendor},
    LayoutForm("Media", kMedia, MEDIA_PROTOCOL_DP, kGuidLayout),
    LayoutForm("FvFile", kMedia, MEDIA_PIWG_FW_FILE_DP, kGuidLayout),
    LayoutForm("Fv", kMedia, MEDIA_PIWG_FW_VOL_DP, kGuidLayout),
    LayoutForm("Offset", kMedia, MEDIA_RELATIVE_OFFSET_RANGE_DP, kOffset),
    RamDiskForm("VirtualDisk", kVirtualDiskGuid),
    RamDiskForm("VirtualCD", kVirtualCdGuid),
    RamDiskForm("PersistentVirtualDisk", kPersistentVirtualDiskGuid),
    RamDiskForm("PersistentVirtualCD", kPersistentVirtualCdGuid),
    {"RamDisk", kMedia, MEDIA_RAM_DISK_DP, ParseRamDisk, ShowRamDisk},
    {"BBS", BBS_DEVICE_PATH, BBS_BBS_DP, ParseBbs, ShowBbs},
};

}  // namespace

FormTable MediaForms() { return TableOf(kForms); }

}  // namespace DevicePathText
