// Conversion between device paths and their UEFI text form, without the pool:
// the caller supplies the output buffer. The pool wrappers ConvertTextToDevicePath
// and ConvertDevicePathToText (DevicePathLib.h) are built on these two.
//
// Text syntax
//   Nodes are separated by '/', instances by ',' (an end-of-instance node 0x7F/0x01
//   between them); the path ends with an end-of-entire-path node 0x7F/0xFF. Inside
//   a node "Name(field,field,...)" ',' separates fields. No blanks are skipped.
//   Integers are decimal, or hexadecimal after 0x/0X; digits of any case. A value
//   too big for its field, a missing required field, an extra field, or any junk
//   character makes the whole conversion fail. An empty optional field takes its
//   default. Hex data ("hex" below) is an even number of hex digits, byte by byte in
//   memory order; a GUID is written aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee.
//   A node whose name (the text before its first '(') is not one of those below,
//   or that has no '(' at all, is a file-path node (0x04/0x04) holding the node text
//   as a null-terminated CHAR16 string. Parentheses must balance in every node; an
//   empty node or an empty instance fails.
//
// Node forms ([..] optional, default after '='; "n" a number, "hex" hex data,
// "name" a word of the form; a field written with a name also takes a number
// unless said otherwise)
//  Hardware
//   Pci(Dev,Fn)                 Dev 0-31, Fn 0-7
//   PcCard(Fn) MemoryMapped(MemType,Start,End) VenHw(Guid[,hex]) Ctrl(n) BMC(IfType,Address)
//  ACPI
//   Acpi(HID[,UID=0])           HID as a number or an EISA id such as PNP0A03
//   PciRoot(UID) PcieRoot(UID) Floppy(UID) Keyboard(UID) Serial(UID)
//   ParallelPort(UID)           Acpi nodes of PNP0A03, 0A08, 0604, 0301, 0501, 0401;
//                               UID optional, default 0. PciRoot and PcieRoot also take
//                               a UID string (text not starting with a digit): an
//                               expanded node with that UIDSTR, CID 0 and no other string
//   AcpiEx(HID,CID,UID[,HIDSTR[,CIDSTR[,UIDSTR]]])  strings in printable ASCII
//   AcpiExp(HID,CID[,UIDSTR])   the expanded node with UID 0 and only a UID string
//   AcpiAdr(Adr[,Adr...])
//  Messaging
//   Ata(Controller,Drive,Lun)   Controller Primary/Secondary, Drive Master/Slave
//   Scsi(Pun,Lun) Fibre(Wwn,Lun) I1394(Guid64) USB(Port,Interface) I2O(Tid)
//   FibreEx(Wwn,Lun)            Wwn, Lun: 8 bytes written as one number, first byte
//                               most significant (also SasEx address and LUN, iSCSI LUN)
//   Infiniband(Flags,Guid,ServiceId,TargetId,DeviceId)
//   VenMsg(Guid[,hex]) VenPcAnsi() VenVt100() VenVt100Plus() VenUtf8() DebugPort()
//   UartFlowCtrl(Map)           None, Hardware, XonXoff
//   SAS(Address,Lun,Rtp,Topology[,Reserved=0]) SasEx(Address,Lun,Rtp,Topology)
//                               Topology: NoTopology; SAS|SATA,Internal|External,
//                               Direct|Expanded[,DriveBay 1-256]; or a number. In SAS an
//                               empty DriveBay field stands before Reserved when there
//                               is no bay
//   MAC(Addr[,IfType=0])        Addr: 1 to 32 bytes of hex, zero-padded to 32
//   IPv4(Remote[,Protocol=0[,Type=DHCP[,Local[,Gateway[,Mask]]]]])
//                               addresses a.b.c.d, Remote and Local with an optional
//                               ":port"; Protocol TCP, UDP or a number; Type DHCP or
//                               Static (names only); omitted addresses are 0.0.0.0
//   IPv6(Remote[,Protocol=0[,Origin=Static[,Local[,Gateway[,Prefix=0]]]]])
//                               addresses in RFC 4291 text, Remote and Local as
//                               [address]:port when they carry a port; Origin Static,
//                               StatelessAutoConfigure, StatefulAutoConfigure (names
//                               only); omitted addresses are ::
//   Uart([Baud=115200[,DataBits=8[,Parity=N[,StopBits=1]]]])
//                               Parity D N E O M S, StopBits D 1 1.5 2 (names only)
//   UsbClass([Vid=0xFFFF[,Pid=0xFFFF[,Class=0xFF[,SubClass=0xFF[,Protocol=0xFF]]]]])
//   UsbAudio UsbCDCControl UsbHID UsbImage UsbPrinter UsbMassStorage UsbHub UsbCDCData
//   UsbSmartCard UsbVideo UsbDiagnostic UsbWireless ([Vid[,Pid[,SubClass[,Protocol]]]])
//                               UsbClass of class 1, 2, 3, 6, 7, 8, 9, 0xA, 0xB, 0xE,
//                               0xDC, 0xE0
//   UsbDeviceFirmwareUpdate UsbIrdaBridge UsbTestAndMeasurement ([Vid[,Pid[,Protocol]]])
//                               class 0xFE, subclass 1, 2, 3
//   UsbWwid(Vid,Pid,Interface[,Serial=""])  Serial optionally in double quotes
//   Unit(Lun) Sata(Hba[,PortMultiplier=0xFFFF[,Lun=0]]) Vlan(Id) UFS(Pun,Lun)
//   SD(Slot) eMMC(Slot) NVDIMM(Guid)
//   iSCSI(Name,PortalGroup,Lun[,HeaderDigest=None[,DataDigest=None[,Authentication=None[,Protocol=TCP]]]])
//                               digests None or CRC32C, Authentication None, CHAP_BI or
//                               CHAP_UNI (names only); Protocol TCP or a number
//   NVMe(Nsid,Eui)              Eui: eight hex bytes xx-xx-xx-xx-xx-xx-xx-xx
//   Uri(Text)                   the whole argument, commas and slashes included; ASCII
//                               without parentheses
//   Bluetooth(Addr) BluetoothLE(Addr,Type)  Addr: 6 bytes of hex in memory order
//   Wi-Fi(Ssid)                 up to 32 ASCII characters
//   Dns(Address[,Address...])   all IPv4 or all IPv6
//  Media and BBS
//   HD(Part,MBR,Signature,Start,Size) HD(Part,GPT,Guid,Start,Size)
//   CDROM(Entry,Start,Size) VenMedia(Guid[,hex]) Media(Guid) Fv(Guid) FvFile(Guid)
//   Offset(Start,End)
//   RamDisk(Start,End[,Instance=0],TypeGuid)
//   VirtualDisk VirtualCD PersistentVirtualDisk PersistentVirtualCD (Start,End[,Instance=0])
//                               RamDisk of the four standard disk-type GUIDs
//   BBS(Type,Description[,Flags=0])  Type Floppy, HD, CDROM, PCMCIA, USB, Network
//  Generic, for any node: Path(Type,SubType,hex) (Type 0x7F refused),
//   HardwarePath(SubType,hex) AcpiPath(SubType,hex) Msg(SubType,hex) MediaPath(SubType,hex).
//
// Canonical text (what DevicePathToText writes)
//   The forms above with every field present, numbers as 0x followed by upper-case
//   hex digits (PciRoot(0x0)/Pci(0x14,0x3), USB(0x3,0x0)), except the decimal fields:
//   Uart baud rate and data bits, HD partition number, IPv4 addresses and ports,
//   IPv6 ports and prefix length, the SAS drive bay. A field with a name is written
//   by its name. Ports are written only when not zero; MAC writes 6 bytes when the
//   rest of the address is zero, else all 32; IPv6 addresses are written in lower
//   case with the longest run of two or more zero groups as "::" (RFC 5952); Acpi
//   nodes of the HIDs above, USB classes, vendor GUIDs and RAM-disk types that have
//   a name use it; UsbWwid writes its serial in double quotes. A file-path node is
//   written as its bare string. A node that its form cannot express exactly
//   (unknown type, wrong length, a reserved field not zero, a value outside the
//   form's range, a string holding one of / , ( ) " or a character outside
//   printable ASCII) is written in the next form of its type and subtype that can
//   (VenMsg for a named vendor node), else in the generic form of its type, with
//   upper-case hex data, so that the text always converts back to the same bytes.
#pragma once
#include <Protocol/DevicePath.h>

// Converts the whole Text into a device path, end node included. Returns its size
// in bytes, or 0 when Text is null, empty, or cannot be converted. Writes at most
// Capacity bytes to Buffer (null with Capacity 0 measures); the path is complete
// only when the result is not above Capacity.
UINTN DevicePathFromText(const CHAR16 *Text, VOID *Buffer, UINTN Capacity);

// Writes the canonical text of Path, reading no byte at or past Path + MaxPathSize.
// Returns the number of CHAR16 the whole text needs, terminator included (1 for a
// path that is only an end node), or 0 for a null or malformed path: a node shorter
// than its header, a node running past MaxPathSize, no end node, an end node longer
// than its header, an end-type node of another subtype, or an empty instance.
// Writes at most Capacity CHAR16 and, when Capacity > 0, always a terminator, so a
// short buffer holds the cut text.
UINTN DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxPathSize, CHAR16 *Buffer, UINTN Capacity);

// Finds the first node of Text that holds a '(' and whose name (the text before
// it) is not a node form above: DevicePathFromText turns such a node into a
// file-path node, so a caller that wants only known forms refuses the text when
// this returns TRUE (a file name holding '(' is refused with it). Sets *Position
// (when not null) to the offset, in CHAR16, of that node's first character. FALSE
// for a null text, when every such node is known, and when the parentheses do not
// balance (DevicePathFromText refuses that text anyway).
BOOLEAN DevicePathTextUnknownNode(const CHAR16 *Text, UINTN *Position);
