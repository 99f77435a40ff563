// The board's PCI controller handles and the SMM communication protocol, as a
// driver calling through the boot services sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Board/SimulatedBoard.h"
#include <Library/DevicePathTextLib.h>
#include <Protocol/PciIo.h>

namespace {

// Converts in two calls: the first has no buffer and gives the size in bytes, the second fills a
// vector of that size. The end node is part of the result, as it is in InstalledPath, so the two
// can be compared whole.
std::vector<uint8_t> PathBytes(const std::u16string &text) {
  std::vector<uint8_t> bytes(DevicePathFromText(text.c_str(), nullptr, 0));
  DevicePathFromText(text.c_str(), bytes.data(), bytes.size());
  return bytes;
}

// Two hex digits make one byte, so "7FFF0400" gives 7F FF 04 00. The bound index + 1 drops an odd
// last digit instead of reading half a pair.
std::vector<uint8_t> BytesOf(const std::string &hex) {
  std::vector<uint8_t> bytes;
  for (size_t index = 0; index + 1 < hex.size(); index += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(index, 2), nullptr, 16)));
  }
  return bytes;
}

// The path a caller finds on the board's only device-path handle, read node by
// node up to its end node.
std::vector<uint8_t> InstalledPath(sbsim::SimulatedBoard &simulated) {
  EFI_BOOT_SERVICES *bs = simulated.machine().systemTable()->BootServices;
  void *interface = nullptr;
  // An empty vector stands for no path or a malformed one; it equals none of the expected byte
  // strings, so the comparison in the test fails.
  if (bs->LocateProtocol(&gEfiDevicePathProtocolGuid, nullptr, &interface) != EFI_SUCCESS) return {};
  const auto *path = static_cast<const uint8_t *>(interface);
  size_t size = 0;
  for (;;) {
    // A node's length is in its bytes 2 and 3, low byte first, and counts its own four-byte
    // header: 0C 00 is 12.
    const size_t length = path[size + 2] | (path[size + 3] << 8);
    // A length below the header's four bytes cannot be right, and zero would keep the loop on the
    // same node for ever.
    if (length < 4) return {};
    const bool end = path[size] == 0x7F && path[size + 1] == 0xFF;
    // Added before the end check, so the end node's four bytes are included:
    // PciRoot(0x0)/Pci(0x7,0x1) gives 12 + 6 + 4 = 22.
    size += length;
    if (end) return std::vector<uint8_t>(path, path + size);
  }
}

// Two controllers, the second one's path running through the first's. Each entry is segment, bus,
// device, function and path; segment 2 and bus 0x41 appear nowhere in the second path, so
// GetLocation can only answer them from the entry. The bad-function test appends a third entry and
// counts on these two being at indexes 0 and 1.
sbsim::Board ControllerBoard() {
  sbsim::Board board;
  board.name = "controllers";
  board.pciFunctions = {
      {0, 0, 7, 1, u"PciRoot(0x0)/Pci(0x7,0x1)"},
      {2, 0x41, 0, 3, u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)"},
  };
  return board;
}

TEST(PciControllers, APathBelowAControllerResolvesToItAndGetLocationAnswers) {
  sbsim::SimulatedBoard simulated(ControllerBoard());
  EFI_BOOT_SERVICES *bs = simulated.machine().systemTable()->BootServices;
  std::vector<uint8_t> path = PathBytes(u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)/USB(0x2,0x0)");
  // LocateDevicePath moves this pointer past the nodes it matched, so it points into the vector,
  // which must outlive it.
  auto *remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data());
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->LocateDevicePath(&gEfiPciIoProtocolGuid, &remaining, &handle));
  // The matched part is the 12-byte root node and two 6-byte Pci nodes, 24 bytes. A match on the
  // first controller alone would leave the pointer at 18.
  EXPECT_EQ(path.data() + 24, reinterpret_cast<uint8_t *>(remaining));  // the USB node is left over

  EFI_PCI_IO_PROTOCOL *pciIo = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->HandleProtocol(handle, &gEfiPciIoProtocolGuid, reinterpret_cast<void **>(&pciIo)));
  // Nine is none of the expected numbers, so an output that GetLocation left unwritten would show.
  UINTN segment = 9, bus = 9, device = 9, function = 9;
  EXPECT_EQ(EFI_SUCCESS, pciIo->GetLocation(pciIo, &segment, &bus, &device, &function));
  EXPECT_EQ((std::vector<UINTN>{2, 0x41, 0, 3}), (std::vector<UINTN>{segment, bus, device, function}));
  EXPECT_EQ(EFI_INVALID_PARAMETER, pciIo->GetLocation(pciIo, &segment, nullptr, &device, &function));

  const auto &calls = simulated.machine().recorder().siblingCalls;
  // The call refused for its null bus pointer is recorded too, but it is no fault, as the last
  // check shows.
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("PciIo", calls[0].protocol);
  EXPECT_EQ("GetLocation", calls[0].operation);
  EXPECT_EQ((std::vector<uint64_t>{2, 0x41, 0, 3}), calls[0].args);
  EXPECT_TRUE(simulated.machine().recorder().faults.empty());
}

// The simulator builds a controller's path itself; the kit's converter, which the
// driver uses, must agree with it in both directions over every form boards use.
TEST(PciControllers, TheInstalledPathIsTheNodeLayoutAndTheKitConverterAgrees) {
  struct Case {
    std::u16string text;
    // The root node's last four bytes are the UID, low byte first, so UID 2 is 02000000. PciRoot
    // and PcieRoot differ in a single byte, 03 against 08.
    std::string hex;  // ACPI node 02/01, PCI nodes 01/01 (function, then device), end node 7F/FF
    // What the converter writes back: numbers in hex with a small 0x and capital digits, whatever
    // the input used, so Pci(20,0) returns as Pci(0x14,0x0).
    std::u16string canonical;
  };
  const Case cases[] = {
      {u"PciRoot(0x0)", "02010C00D041030A00000000" "7FFF0400", u"PciRoot(0x0)"},
      {u"PciRoot(0x0)/Pci(0x7,0x1)", "02010C00D041030A00000000" "010106000107" "7FFF0400",
       u"PciRoot(0x0)/Pci(0x7,0x1)"},
      {u"PciRoot(0x2)/Pci(0x7,0x1)/Pci(0x0,0x3)",
       "02010C00D041030A02000000" "010106000107" "010106000300" "7FFF0400", u"PciRoot(0x2)/Pci(0x7,0x1)/Pci(0x0,0x3)"},
      {u"PcieRoot(0x1)/Pci(0x3,0x1)/Pci(0x1F,0x7)",
       "02010C00D041080A01000000" "010106000103" "01010600071F" "7FFF0400", u"PcieRoot(0x1)/Pci(0x3,0x1)/Pci(0x1F,0x7)"},
      {u"PciRoot(4)/Pci(20,0)", "02010C00D041030A04000000" "010106000014" "7FFF0400", u"PciRoot(0x4)/Pci(0x14,0x0)"},
      {u"PcieRoot(0XFFFFFFFF)/Pci(0x1f,0x7)", "02010C00D041080AFFFFFFFF" "01010600071F" "7FFF0400",
       u"PcieRoot(0xFFFFFFFF)/Pci(0x1F,0x7)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    sbsim::Board board;
    // The single entry makes the lookup in InstalledPath unambiguous. Its location 0, 1, 2, 3
    // matches none of the paths, so the installed bytes must come from the text.
    board.pciFunctions = {{0, 1, 2, 3, c.text}};
    sbsim::SimulatedBoard simulated(board);
    const std::vector<uint8_t> installed = InstalledPath(simulated);
    EXPECT_EQ(BytesOf(c.hex), installed);
    // With the check above this ties three sources together: the bytes written out by hand, the
    // path the simulator installed and the kit's conversion of the same text.
    EXPECT_EQ(PathBytes(c.text), installed);
    std::vector<CHAR16> text(128);
    ASSERT_NE(0u, DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(installed.data()),
                                   installed.size(), text.data(), text.size()));
    // Building the string from the pointer stops at the terminator, so the unused rest of the 128
    // characters is not compared.
    EXPECT_EQ(c.canonical, std::u16string(text.data()));
  }
}

TEST(PciControllers, EveryOtherMemberAnswersUnsupportedAndRecordsAFault) {
  sbsim::SimulatedBoard simulated(ControllerBoard());
  auto *pciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(simulated.machine().boot().Find(gEfiPciIoProtocolGuid));
  ASSERT_NE(nullptr, pciIo);
  UINT32 value = 0;
  UINT64 result = 0;
  // Three members stand for the rest. Each call must leave one fault of its own, and the first
  // fault's text must name the member that was called.
  EXPECT_EQ(EFI_UNSUPPORTED, pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, 1, &value));
  EXPECT_EQ(EFI_UNSUPPORTED, pciIo->Attributes(pciIo, EfiPciIoAttributeOperationGet, 0, &result));
  EXPECT_EQ(EFI_UNSUPPORTED, pciIo->Flush(pciIo));
  const auto &faults = simulated.machine().recorder().faults;
  ASSERT_EQ(3u, faults.size());
  EXPECT_NE(std::string::npos, faults[0].text.find("Pci.Read"));
}

TEST(PciControllers, ABadFunctionOfTheBoardIsABoardErrorNamingIt) {
  struct Case {
    sbsim::PciFunctionSpec function;
    // The last case has a bus no other entry uses and is refused all the same: a path must be
    // unique on the board even where the location differs.
    std::string error;  // at $.pciFunctions[2].devicePath
  };
  // Only PciRoot or PcieRoot then Pci nodes are built, even where the kit's
  // converter takes the text (the USB node, the Acpi spelling of a root bridge).
  const std::vector<Case> cases = {
      {{0, 0x42, 0, 0, u"PciRoot(0x0)/Pci(0x20,0x0)"},
       "\"PciRoot(0x0)/Pci(0x20,0x0)\" is not a PCI controller's path: "
       "in \"Pci(0x20,0x0)\", a device is 0 to 31"},
      {{0, 0x42, 0, 0, u"PciRoot(0x0)/Pci(0x7,0x8)"},
       "\"PciRoot(0x0)/Pci(0x7,0x8)\" is not a PCI controller's path: "
       "in \"Pci(0x7,0x8)\", a function is 0 to 7"},
      {{0, 0x42, 0, 0, u"PcieRoot(0x100000000)"},
       "\"PcieRoot(0x100000000)\" is not a PCI controller's path: "
       "in \"PcieRoot(0x100000000)\", a UID is 0 to 0xFFFFFFFF"},
      {{0, 0x42, 0, 0, u"PciRoot(0x)/Pci(0x7,0x1)"},
       "\"PciRoot(0x)/Pci(0x7,0x1)\" is not a PCI controller's path: "
       "in \"PciRoot(0x)\", \"0x\" is not a number"},
      {{0, 0x42, 0, 0, u"PciRoot(0x0)/Pci(0x7,0x1)/USB(0x1,0x0)"},
       "\"PciRoot(0x0)/Pci(0x7,0x1)/USB(0x1,0x0)\" is not a PCI controller's path: "
       "\"USB(0x1,0x0)\" is not Pci(Device,Function)"},
      {{0, 0x42, 0, 0, u"PciRoot(0x0)/Pci(0x7)"},
       "\"PciRoot(0x0)/Pci(0x7)\" is not a PCI controller's path: \"Pci(0x7)\" is not Pci(Device,Function)"},
      {{0, 0x42, 0, 0, u"PciRoot(0x0)/"},
       "\"PciRoot(0x0)/\" is not a PCI controller's path: \"\" is not Pci(Device,Function)"},
      {{0, 0x42, 0, 0, u"Acpi(PNP0A03,0x0)/Pci(0x7,0x1)"},
       "\"Acpi(PNP0A03,0x0)/Pci(0x7,0x1)\" is not a PCI controller's path: "
       "it starts with \"Acpi(PNP0A03,0x0)\", not PciRoot(UID) or PcieRoot(UID)"},
      {{0, 0x42, 0, 0, u"PciRoot(0x0),PciRoot(0x1)"},
       "\"PciRoot(0x0),PciRoot(0x1)\" is not a PCI controller's path: "
       "it starts with \"PciRoot(0x0),PciRoot(0x1)\", not PciRoot(UID) or PcieRoot(UID)"},
      {{0, 0x42, 0, 0, u"PciRoot(0x0)/Pci(0x7, 0x1)"},
       "\"PciRoot(0x0)/Pci(0x7, 0x1)\" is not a PCI controller's path: "
       "it holds a blank, a control character or a character beyond ASCII"},
      {{0, 0x42, 0, 0, u""}, "\"\" is not a PCI controller's path: it is empty"},
      {{0, 0x43, 0, 0, u"PciRoot(0x0)/Pci(0x7,0x1)"},
       "is the device path of $.pciFunctions[0] already: two controllers cannot share one"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    // A fresh board for each case, so the function under test is at index 2, the one the expected
    // error path names.
    sbsim::Board board = ControllerBoard();
    board.pciFunctions.push_back(c.function);
    try {
      sbsim::SimulatedBoard simulated(board);
      // Reached only if the constructor did not throw. It marks the test failed but lets the
      // remaining cases run.
      ADD_FAILURE() << "the board was built: " << c.error;
    } catch (const sbsim::BoardRefusal &refusal) {
      EXPECT_EQ("$.pciFunctions[2].devicePath", refusal.path);
      EXPECT_EQ(c.error, refusal.message);
    }
  }
}

TEST(SmmCommunication, RecordsNoMoreThanTheLivePoolBufferHolds) {
  sbsim::Board board;
  board.smmCommunication = EFI_SUCCESS;
  sbsim::SimulatedBoard simulated(board);
  sbsim::Machine &machine = simulated.machine();
  auto *smm = static_cast<EFI_SMM_COMMUNICATION_PROTOCOL *>(machine.boot().Find(gEfiSmmCommunicationProtocolGuid));
  ASSERT_NE(nullptr, smm);
  void *buffer = nullptr;
  ASSERT_EQ(EFI_SUCCESS, machine.pool().Allocate(EfiRuntimeServicesData, 32, &buffer));
  std::memset(buffer, 0x5A, 32);
  // Written after the fill, which would overwrite it. The header is a 16-byte GUID and an 8-byte
  // length, so 24 + 8 uses exactly the 32 bytes allocated.
  static_cast<EFI_SMM_COMMUNICATE_HEADER *>(buffer)->MessageLength = 8;
  // Copied while the buffer is live, because it is freed before the messages are compared.
  std::vector<uint8_t> bytes(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + 32);

  UINTN size = 32;
  EXPECT_EQ(EFI_SUCCESS, smm->Communicate(smm, buffer, &size));
  size = 64;
  // Eight bytes in, only 24 of the claimed 64 are left in the block. The length is now read from
  // offset 24 of the buffer, where the fill left 0x5A in all eight bytes, far more than 64.
  smm->Communicate(smm, static_cast<uint8_t *>(buffer) + 8, &size);
  machine.pool().Free(buffer);
  size = 32;
  smm->Communicate(smm, buffer, &size);

  const auto &messages = simulated.siblings().smmCommunication.Messages();
  ASSERT_EQ(3u, messages.size());
  EXPECT_EQ(bytes, messages[0].bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.end()), messages[1].bytes);
  // The record keeps the size the caller claimed, next to the 24 bytes that could be read.
  EXPECT_EQ(64u, messages[1].size);
  EXPECT_TRUE(messages[2].bytes.empty());  // freed memory is not read
  // The two overruns, the shifted header's message length that does not fit,
  // and the freed buffer that is no runtime-services memory any more.
  EXPECT_EQ(4u, machine.recorder().FaultCount(sbsim::FaultKind::GuestError));
}

// The caller's duties: a buffer in runtime-services memory whose header's
// message length fits the size given. The message still goes to the handler.
TEST(SmmCommunication, ANonRuntimeBufferOrALengthThatDoesNotFitIsAGuestError) {
  struct Case {
    const char *name;
    std::optional<EFI_MEMORY_TYPE> type;  // nothing: a buffer that is not pool memory
    uint64_t messageLength;
    UINTN size;
    // Errors add up: memory outside the pool counts once for not being runtime-services memory and
    // once for being unreadable.
    size_t guestErrors;
  };
  // The header takes 24 bytes, so length 8 just fits in 32 and length 9 needs 33. In the last row
  // 24 plus the length wraps round to 15, which a check on the plain sum would accept.
  const Case cases[] = {
      {"runtime pool, length 8 in 32 bytes", EfiRuntimeServicesData, 8, 32, 0},
      {"runtime pool, length 0 in 24 bytes", EfiRuntimeServicesData, 0, 24, 0},
      {"boot-services pool", EfiBootServicesData, 8, 32, 1},
      {"not pool memory, which the handler cannot read either", std::nullopt, 8, 32, 2},
      {"length 9 in 32 bytes", EfiRuntimeServicesData, 9, 32, 1},
      {"size below the header", EfiRuntimeServicesData, 0, 16, 1},
      {"length that wraps the size", EfiRuntimeServicesData, ~0ull - 8, 32, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sbsim::Board board;
    board.smmCommunication = EFI_SUCCESS;
    sbsim::SimulatedBoard simulated(board);
    sbsim::Machine &machine = simulated.machine();
    auto *smm = static_cast<EFI_SMM_COMMUNICATION_PROTOCOL *>(machine.boot().Find(gEfiSmmCommunicationProtocolGuid));
    // Aligned to 8 because it is accessed through the header type, whose length field is 8 bytes
    // wide.
    alignas(8) uint8_t own[32] = {};
    void *buffer = own;
    if (c.type) {
      // The block is 32 bytes in every row, even where the size passed is 16, so writing the
      // header's length below stays inside it.
      ASSERT_EQ(EFI_SUCCESS, machine.pool().Allocate(*c.type, 32, &buffer));
    }
    static_cast<EFI_SMM_COMMUNICATE_HEADER *>(buffer)->MessageLength = c.messageLength;
    UINTN size = c.size;
    // A guest error does not change the answer: the call still succeeds and the message is still
    // recorded once.
    EXPECT_EQ(EFI_SUCCESS, smm->Communicate(smm, buffer, &size));
    EXPECT_EQ(1u, simulated.siblings().smmCommunication.Messages().size());
    EXPECT_EQ(c.guestErrors, machine.recorder().FaultCount(sbsim::FaultKind::GuestError));
  }
}

TEST(SmmCommunication, CanBeRemovedAndInstalledAgainAtAnyTime) {
  sbsim::Board board;
  board.smmCommunication = EFI_SUCCESS;
  sbsim::SimulatedBoard simulated(board);
  sbsim::SmmCommunication &smm = simulated.siblings().smmCommunication;
  sbsim::BootServices &boot = simulated.machine().boot();
  // True because building the board has already installed the protocol.
  EXPECT_TRUE(smm.Uninstall());
  EXPECT_EQ(nullptr, boot.Find(gEfiSmmCommunicationProtocolGuid));
  EXPECT_TRUE(smm.Install());
  EXPECT_NE(nullptr, boot.Find(gEfiSmmCommunicationProtocolGuid));
  // A second Install while the protocol is present is refused, so this check depends on the one
  // before it.
  EXPECT_FALSE(smm.Install());
}

}  // namespace
