// Board files: what the loader takes, what it refuses and how precisely it
// says so, and that the schema and the loader name the same keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "BoardFiles/BoardFile.h"
#include "Board/SimulatedBoard.h"
#include "Support/CaseName.h"
#include "Support/LongBoards.h"
#include "BoardFiles/Status.h"

namespace {

using sbsim::BoardFile;
using sbsim::BoardRefusal;
using sbsim::ParseBoardFile;

// For texts that must load. A refusal becomes a test failure showing its path and message, and the
// caller gets an empty board to go on with instead of an exception from std::get.
BoardFile Parsed(const std::string &text) {
  auto result = ParseBoardFile(text);
  if (auto *error = std::get_if<BoardRefusal>(&result)) {
    ADD_FAILURE() << error->path << ": " << error->message;
    return {};
  }
  // Moves the board out of the variant, which is not used again.
  return std::get<BoardFile>(std::move(result));
}

// Covers the accepted spellings in both keys and values: JSON numbers and text in hexadecimal,
// octal or decimal.
TEST(BoardFile, NumbersAreJsonNumbersOrCStrings) {
  BoardFile file = Parsed(R"j({
    "cmos": { "0x6f": 0, "0x7A": "0x40", "18": "022" },
    "usbPortTable": { "ports": [ { "type": "4", "portNumber": "0xff", "controllerPfa": "0x4103",
                                   "devicePath": "PciRoot(0x0)/Pci(0x7,0x1)/USB(0x3,0x0)" },
                                 { "type": 2, "portNumber": 0, "controllerPfa": 0, "devicePath": "" },
                                 { "type": 3, "portNumber": 1, "controllerPfa": 1, "devicePath": null } ],
                      "hostControllers": [ "PciRoot(0x0)/Pci(0x14,0x0)", null ] },
    "attributes": { "InternalUsb": "Off", "UsbPorts": { "status": "NotFound" } },
    "faults": { "failInstall": { "e340302e-be77-4018-9f83-f786de98299b": "OutOfResources" } },
    "script": []
  })j");
  // The key "18" is decimal and the value "022" octal, 2 * 8 + 2, so both come out as 18.
  EXPECT_EQ((std::map<uint8_t, uint8_t>{{0x6F, 0}, {0x7A, 0x40}, {18, 18}}), file.board.cmos);
  ASSERT_TRUE(file.board.usbPortTable);
  const auto &ports = file.board.usbPortTable->ports;
  // Stops the test here if the count is wrong, because the lines below index into the vector.
  ASSERT_EQ(3u, ports.size());
  EXPECT_EQ(4u, ports[0].type);
  EXPECT_EQ(0xFF, ports[0].portNumber);
  EXPECT_EQ(0x4103, ports[0].controllerPfa);
  EXPECT_EQ(std::optional<std::u16string>(u""), ports[1].devicePath);
  // A null path is kept as an empty optional; the entry itself stays in the list, so later ports
  // keep their index.
  EXPECT_EQ(std::nullopt, ports[2].devicePath);
  EXPECT_EQ(std::nullopt, file.board.usbPortTable->hostControllers[1]);
  ASSERT_TRUE(file.board.attributes);
  // An attribute value holds either the text to return or the status to fail with.
  EXPECT_EQ(sbsim::AttributeValue(u"Off"), file.board.attributes->at(u"InternalUsb"));
  EXPECT_EQ(sbsim::AttributeValue(EFI_NOT_FOUND), file.board.attributes->at(u"UsbPorts"));
  // The file spells this GUID in lower case and the lookup uses upper case, so the loader must
  // bring keys to one form; without that, at() would throw.
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, file.board.faults.failInstall.at("E340302E-BE77-4018-9F83-F786DE98299B"));
  // An empty script still counts as a script. Only a file that leaves the key out gets the
  // built-in one.
  EXPECT_FALSE(file.builtinScript);
  EXPECT_TRUE(file.script.empty());
  // Sibling protocols a file leaves out are not installed.
  EXPECT_FALSE(file.board.systemId);
  EXPECT_FALSE(file.board.smmCommunication);
  EXPECT_FALSE(file.board.mc5744);
}

TEST(BoardFile, AFileWithoutAScriptGetsTheBuiltInOne) {
  BoardFile file = Parsed(R"j({ "name": "bare" })j");
  EXPECT_EQ("bare", file.board.name);
  EXPECT_TRUE(file.builtinScript);
  // Compares the number of steps, not their contents.
  EXPECT_EQ(sbsim::BuiltinBoard().script.size(), file.script.size());
}

TEST(BoardFile, ScriptStepsKeepTheirArguments) {
  // One step of each kind, so that each argument is seen to arrive in its own field of the step.
  BoardFile file = Parsed(R"j({ "dies": [ { "socket": 0, "die": 3, "rootBus": 0 } ], "script": [
    { "call": "GetGpio", "pin": { "socket": 1, "die": 2, "pin": 7 } },
    { "call": "SetGpio", "pin": "0x4005", "value": true },
    { "uninstall": "mc5744" },
    { "setAttribute": "InternalUsb", "value": { "status": "DeviceError" } },
    { "setPin": { "socket": 0, "die": 3, "pin": 255 }, "level": 1 },
    { "advanceUs": 1500 } ] })j");
  ASSERT_EQ(6u, file.script.size());
  EXPECT_EQ(sbsim::Service::GetGpio, file.script[0].service);
  // A pin given as an object is packed into one identifier: socket from bit 14, die from bit 10,
  // pin in the low bits. Socket 1, die 2, pin 7 gives 0x4000 + 0x800 + 7 = 0x4807. That die is not
  // in the file's list, and the call is still accepted; a setPin step must name a listed die.
  EXPECT_EQ((1u << 14) | (2u << 10) | 7u, file.script[0].gpioPin);
  // An identifier given as a number is taken as it stands.
  EXPECT_EQ(0x4005u, file.script[1].gpioPin);
  EXPECT_TRUE(file.script[1].gpioValue);
  EXPECT_EQ(sbsim::ScriptProtocol::Mc5744, file.script[2].protocol);
  EXPECT_EQ(sbsim::AttributeValue(EFI_DEVICE_ERROR), file.script[3].attributeValue);
  // A setPin step keeps the socket, die and pin apart instead of packing them.
  EXPECT_EQ(3, file.script[4].pinAddress.die);
  EXPECT_EQ(255, file.script[4].pinAddress.pin);
  EXPECT_EQ(1500u, file.script[5].advanceUs);
  // The step also remembers its own JSON as the file gave it, so the pin is still the text
  // "0x4005" and not a converted number.
  EXPECT_EQ(R"j({"call":"SetGpio","pin":"0x4005","value":true})j", file.script[1].given.dump());
}

// The stated memory is all pool hands out: an allocation beyond what is left
// fails as firmware's does, and commits nothing of the host.
TEST(BoardFile, ABoardStatesTheMachinesMemory) {
  // Four MiB is small enough for a few allocations to reach the limit.
  sbsim::SimulatedBoard board(Parsed(R"j({ "memoryMiB": 4, "script": [] })j").board);
  EFI_BOOT_SERVICES *bs = board.machine().systemTable()->BootServices;
  void *block = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 3u << 20, &block));
  // Both figures are taken after the successful allocation and before the refused one, so any
  // difference later is due to the refusal.
  sbsim::MemoryRange committed = board.machine().pool().Committed();
  size_t live = board.machine().pool().LiveBytes();
  void *over = nullptr;
  // Together with the 3 MiB already given out this would take the entire 4 MiB, and the pool has
  // less than that to give.
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, bs->AllocatePool(EfiBootServicesData, 1u << 20, &over));
  // The caller's pointer must be left as it was when the allocation fails.
  EXPECT_EQ(nullptr, over);
  EXPECT_EQ(committed.end, board.machine().pool().Committed().end);
  EXPECT_EQ(live, board.machine().pool().LiveBytes());
  // A smaller request that fits still succeeds, so a refusal does not use up what is left or
  // disable the pool.
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 512u << 10, &block));
}

// One board file that must be refused, with the place and the reason the refusal has to give.
struct BadFile {
  const char *text;
  // Compared in full, so the loader has to point at the exact member or array element.
  const char *path;
  const char *message;  // a part of the message
};

class BadBoardFile : public testing::TestWithParam<BadFile> {};

// Shows the file's text in GoogleTest's output; the struct would otherwise be printed as raw
// bytes.
void PrintTo(const BadFile &file, std::ostream *os) { *os << file.text; }

// Builds the test name from the path and message. GoogleTest requires names within a suite to be
// unique, so a new row must differ from the others in at least one of the two.
std::string BadFileName(const testing::TestParamInfo<BadFile> &info) {
  return sbtest::CaseName({info.param.path, info.param.message});
}

TEST_P(BadBoardFile, IsRefused) {
  auto result = ParseBoardFile(GetParam().text);
  const auto *error = std::get_if<BoardRefusal>(&result);
  // Ends the test if the file was accepted, as there is then no refusal to read below.
  ASSERT_NE(nullptr, error) << GetParam().text;
  EXPECT_EQ(GetParam().path, error->path) << error->message;
  // Only a part of the message is required, which leaves room to reword the rest without touching
  // the table.
  EXPECT_NE(std::string::npos, error->message.find(GetParam().message)) << error->message;
}

// Nesting deep enough to exhaust the stack when a value is copied is refused
// where it goes too deep, however deep the file goes on.
TEST(BoardFile, NestingTooDeepIsRefused) {
  // Far beyond the limit of 64 levels, so a loader that descended the whole way before checking
  // would run out of stack.
  const size_t depth = 100000;
  // Opens and closes the same number of arrays, so the text is valid JSON and depth is the only
  // reason to refuse it.
  std::string text = R"j({ "script": [ { "call": "GetRevision", "pin": )j" + std::string(depth, '[') +
                     std::string(depth, ']') + " } ] }";
  auto result = ParseBoardFile(text);
  const auto *error = std::get_if<BoardRefusal>(&result);
  ASSERT_NE(nullptr, error);
  // rfind with position 0 matches at the start only, which makes this a prefix test. The full path
  // is long, as it has an index for each level down to the refusal.
  EXPECT_EQ(0u, error->path.rfind("$.script[0].pin[0][0]", 0)) << error->path;
  EXPECT_NE(std::string::npos, error->message.find("nested more than 64 levels deep")) << error->message;
}

// Each row has one fault, except those that test which of two is reported. Limits are quoted in
// the base the file used: "0400" is octal for 256, so its range reads 00 to 0377. "08" is no
// number, since 8 is not an octal digit. Keys are compared by value: "0x7a", "122" and "0172" all
// mean 122 and clash. Some limits apply to a whole list: two waits of 600000000000 us are each
// accepted, but their sum is refused at $.script.
INSTANTIATE_TEST_SUITE_P(
    Table, BadBoardFile,
    testing::Values(
        BadFile{"{", "$", "not valid JSON: parse error"},
        BadFile{R"j({ "cmos": { "0x70": 1e4000 } })j", "$", "not valid JSON: number overflow"},
        BadFile{"[]", "$", "must be an object"},
        BadFile{R"j({ "scirpt": [] })j", "$.scirpt", "unknown key"},
        BadFile{R"j({ "cpu": { "apicID": 1 } })j", "$.cpu.apicID", "unknown key (known keys: apicId)"},
        BadFile{R"j({ "mc5744": { "on": true } })j", "$.mc5744.on", "takes no keys"},
        BadFile{R"j({ "name": "a", "name": "b" })j", "$.name", "duplicate key"},
        // A file is checked as a whole before its members are read: a fault
        // further on in it is named before a bad value ahead of it.
        BadFile{R"j({ "cpu": { "apicId": 256 }, "cpus": [] })j", "$.cpus", "unknown key"},
        BadFile{R"j({ "cpu": { "apicId": 256 }, "mc5744": {}, "mc5744": {} })j", "$.mc5744", "duplicate key"},
        BadFile{R"j({ "cpu": { "apicId": 256 }, "name": "a" )j", "$", "not valid JSON: parse error at line 1"},
        BadFile{R"j({ "dies": [ { "socket": 0, "die": 0, "rootBus": 0 }, { "socket": 0, "socket": 1 } ] })j",
                "$.dies[1].socket", "duplicate key"},
        BadFile{R"j({ "usbPortTable": { "ports": [ { "type": 2, "portNumber": 0, "controllerPfa": 0 },
                     { "type": 2, "portNumber": 0, "controllerPfa": 0 },
                     { "type": "0x100000000", "portNumber": 0, "controllerPfa": 0 } ] } })j",
                "$.usbPortTable.ports[2].type", "0x100000000 is too large: a port type is 0x0 to 0xFFFFFFFF"},
        BadFile{R"j({ "usbPortTable": { "ports": [ { "type": 2, "portNumber": 256, "controllerPfa": 0 } ] } })j",
                "$.usbPortTable.ports[0].portNumber", "256 is too large"},
        BadFile{R"j({ "usbPortTable": { "ports": [ { "type": 2, "controllerPfa": 0 } ] } })j",
                "$.usbPortTable.ports[0]", "missing key \"portNumber\""},
        BadFile{R"j({ "gpio": [ { "socket": 0, "die": 0, "pin": 256, "control": 0 } ] })j", "$.gpio[0].pin",
                "256 is too large: a pin is 0 to 255"},
        BadFile{R"j({ "dies": [ { "socket": 2, "die": 0, "rootBus": 0 } ] })j", "$.dies[0].socket",
                "2 is too large: a socket is 0 to 1"},
        BadFile{R"j({ "dies": [ { "socket": 1, "die": 4, "rootBus": 0 } ] })j", "$.dies[0].die", "a die is 0 to 3"},
        BadFile{R"j({ "dies": [ { "socket": 1, "die": 1, "rootBus": 0 }, { "socket": 1, "die": 1, "rootBus": 9 } ] })j",
                "$.dies[1]", "listed twice"},
        BadFile{R"j({ "dies": [ { "socket": 0, "die": 0, "rootBus": 0 }, { "socket": 0, "die": 1, "rootBus": "0x0" } ] })j",
                "$.dies[1].rootBus", "is the root bus of socket 0 die 0 already"},
        BadFile{R"j({ "dies": [ { "socket": 0, "die": 0, "rootBus": 0,
                                  "instanceRegisters": [ { "function": 8, "offset": 0, "instance": 0, "value": 0 } ] } ] })j",
                "$.dies[0].instanceRegisters[0].function", "a function is 0 to 7"},
        BadFile{R"j({ "dies": [ { "socket": 0, "die": 0, "rootBus": 0 } ],
                     "gpio": [ { "socket": 0, "die": 0, "pin": 1, "control": 0 }, { "socket": 1, "die": 0, "pin": 1, "control": 0 } ] })j",
                "$.gpio[1]", "socket 1 die 0 is not among the dies"},
        BadFile{R"j({ "pciFunctions": [ { "bus": 1, "device": 0, "function": 3, "devicePath": "PciRoot(0x0)" },
                                        { "bus": 1, "device": 0, "function": 3, "devicePath": "PciRoot(0x1)" } ] })j",
                "$.pciFunctions[1]", "listed twice"},
        BadFile{R"j({ "pciFunctions": [ { "bus": 1, "device": 0, "function": 3, "devicePath": "PciRoot(0x0)" },
                                        { "bus": 1, "device": 0, "function": 4, "devicePath": "PciRoot(0x0)" } ] })j",
                "$.pciFunctions[1].devicePath", "is the device path of $.pciFunctions[0] already"},
        BadFile{R"j({ "dies": [ { "socket": 0, "die": 0, "rootBus": 0 } ],
                     "script": [ { "setPin": { "socket": 0, "die": 1, "pin": 1 }, "level": 1 } ] })j",
                "$.script[0].setPin", "socket 0 die 1 is not among the dies"},
        BadFile{R"j({ "cmos": { "0x7a": "0x100" } })j", "$.cmos.0x7a", "0x100 is too large: a byte is 0x0 to 0xFF"},
        BadFile{R"j({ "cmos": { "0x7a": "0400" } })j", "$.cmos.0x7a", "0400 is too large: a byte is 00 to 0377"},
        BadFile{R"j({ "cmos": { "0x7a": "99999999999999999999999" } })j", "$.cmos.0x7a",
                "99999999999999999999999 is too large: a byte is 0 to 255"},
        BadFile{R"j({ "cmos": { "0x7a": 99999999999999999999999 } })j", "$.cmos.0x7a",
                "the number is too large: a byte is 0 to 255"},
        BadFile{R"j({ "gpio": [ { "socket": 0, "die": 0, "pin": 70000, "control": 0 } ] })j", "$.gpio[0].pin",
                "70000 is too large: a pin is 0 to 255"},
        BadFile{R"j({ "cmos": { "0x100": 1 } })j", "$.cmos.0x100", "a CMOS index is 0 to 0xFF"},
        BadFile{R"j({ "cmos": { "six": 1 } })j", "$.cmos.six", "is not a number"},
        BadFile{R"j({ "boardRegisters": { "0x40": "08" } })j", "$.boardRegisters.0x40", "\"08\" is not a number"},
        BadFile{R"j({ "boardRegisters": { "0x40": "0x" } })j", "$.boardRegisters.0x40", "\"0x\" is not a number"},
        BadFile{R"j({ "memoryMiB": 0 })j", "$.memoryMiB", "0 MiB is too small to boot: a machine has 1 MiB at least"},
        BadFile{R"j({ "memoryMiB": "1GiB" })j", "$.memoryMiB", "\"1GiB\" is not a number"},
        BadFile{R"j({ "memoryMiB": 134217728 })j", "$.memoryMiB", "134217728 MiB is more than this host can reserve"},
        BadFile{R"j({ "memoryMiB": "0x10000000001" })j", "$.memoryMiB", "is too large"},
        BadFile{R"j({ "portAccessNs": -5 })j", "$.portAccessNs", "must not be negative"},
        BadFile{R"j({ "portAccessNs": 0 })j", "$.portAccessNs", "0 is too small"},
        BadFile{R"j({ "portAccessNs": 1 })j", "$.portAccessNs", "at most 20000000"},
        BadFile{R"j({ "platformInfo": { "systemId": 20.5 } })j", "$.platformInfo.systemId", "whole number"},
        BadFile{R"j({ "platformInfo": {} })j", "$.platformInfo", "missing key \"systemId\""},
        BadFile{R"j({ "superIo": { "uart3Active": 1 } })j", "$.superIo.uart3Active", "must be true or false"},
        BadFile{R"j({ "uarts": { "0x3e8": {} } })j", "$.uarts.0x3e8", "not a UART base"},
        BadFile{R"j({ "uarts": { "0x3f8": { "fifo": true, "lsr": 0 } } })j", "$.uarts.0x3f8.lsr", "unknown key"},
        BadFile{R"j({ "smmCommunication": { "status": "EFI_SUCCESS" } })j", "$.smmCommunication.status",
                "is not a status name"},
        BadFile{R"j({ "attributes": { "Internal Usb": 5 } })j", "$.attributes[\"Internal Usb\"]",
                "must be the value text or { \"status\": NAME }"},
        BadFile{R"j({ "attributes": { "InternalUsb": { "status": "Nope" } } })j", "$.attributes.InternalUsb.status",
                "not a status name"},
        BadFile{R"j({ "attributes": { "InternalUsb": { "status": "NotFound", "leftInBuffer": 5 } } })j",
                "$.attributes.InternalUsb.leftInBuffer", "must be"},
        BadFile{R"j({ "usbPortTable": { "noTable": 1 } })j", "$.usbPortTable.noTable", "must be true or false"},
        BadFile{R"j({ "usbPortTable": { "portCountStatus": "Broken" } })j", "$.usbPortTable.portCountStatus",
                "not a status name"},
        BadFile{R"j({ "otherSbService": { "revision": 2 } })j", "$.otherSbService.revision", "unknown key"},
        BadFile{R"j({ "pciFunctions": [ { "bus": 0, "device": 32, "function": 0, "devicePath": "PciRoot(0x0)" } ] })j",
                "$.pciFunctions[0].device", "a device is 0 to 31"},
        BadFile{R"j({ "pciFunctions": [ { "bus": 0, "device": 7, "function": 1, "devicePath": "PciRoot(0x0)/Pci(0x20,0x1)" } ] })j",
                "$.pciFunctions[0].devicePath", "is not a PCI controller's path: in \"Pci(0x20,0x1)\", a device is 0 to 31"},
        BadFile{R"j({ "pciFunctions": [ { "bus": 0, "device": 7, "function": 1, "devicePath": "" } ] })j",
                "$.pciFunctions[0].devicePath", "is not a PCI controller's path: it is empty"},
        // Device-path text the driver's converter takes, but no controller's path.
        BadFile{R"j({ "pciFunctions": [ { "bus": 0, "device": 7, "function": 1, "devicePath": "PciRoot(0x0)/USB(0x1,0x0)" } ] })j",
                "$.pciFunctions[0].devicePath", "is not a PCI controller's path: \"USB(0x1,0x0)\" is not Pci(Device,Function)"},
        BadFile{R"j({ "usbPortTable": { "ports": [ { "type": 2, "portNumber": 0, "controllerPfa": 0,
                     "devicePath": "PciRoot(0x0)/Pcl(0x7,0x1)/USB(0x1,0x0)" } ] } })j",
                "$.usbPortTable.ports[0].devicePath", "node 2 \"Pcl(0x7,0x1)\" is not a device-path node"},
        BadFile{R"j({ "usbPortTable": { "hostControllers": [ "PciRoot(0x0)/Pci(0x7,0x1),PciRoot(0x0)/Pcl(0x7,0x1)" ] } })j",
                "$.usbPortTable.hostControllers[0]", "node 2 \"Pcl(0x7,0x1)\" of instance 2 is not"},
        BadFile{R"j({ "usbPortTable": { "hostControllers": [ "PciRoot(0x0)", "Pci(0x7" ] } })j",
                "$.usbPortTable.hostControllers[1]", "is not a device path"},
        BadFile{R"j({ "faults": { "failInstall": { "nope": "OutOfResources" } } })j", "$.faults.failInstall.nope",
                "is not a GUID"},
        BadFile{R"j({ "faults": { "failAllocatePool": 0 } })j", "$.faults.failAllocatePool", "0 is too small"},
        BadFile{R"j({ "faults": [ { "call": "AllocatePol", "status": "NotFound" } ] })j", "$.faults[0].call",
                "\"AllocatePol\" is no boot service"},
        BadFile{R"j({ "faults": [ { "call": "CopyMem", "status": "NotFound" } ] })j", "$.faults[0].call",
                "is no boot service that returns a status"},
        BadFile{R"j({ "faults": [ { "call": "AllocatePool:E340302E-BE77-4018-9F83-F786DE98299B", "status": "NotFound" } ] })j",
                "$.faults[0].call", "AllocatePool names no protocol"},
        BadFile{R"j({ "faults": [ { "call": "LocateProtocol:nope", "status": "NotFound" } ] })j", "$.faults[0].call",
                "\"nope\" is not a GUID"},
        BadFile{R"j({ "faults": [ { "call": "GetPortCount" } ] })j", "$.faults[0]", "missing key \"status\""},
        BadFile{R"j({ "faults": [ { "call": "GetPortCount", "status": "Nope" } ] })j", "$.faults[0].status",
                "is not a status name"},
        BadFile{R"j({ "faults": [ { "call": "GetPortCount", "status": "NotFound", "nth": 0 } ] })j", "$.faults[0].nth",
                "0 is too small"},
        BadFile{R"j({ "faults": [ { "call": "GetPortCount", "status": "NotFound", "leftInBuffer": "x" } ] })j",
                "$.faults[0].leftInBuffer", "only a GetAttribute rule"},
        BadFile{R"j({ "faults": [ { "failAllocatePool": 1, "every": true } ] })j", "$.faults[0].every", "unknown key"},
        BadFile{R"j({ "faults": [ { "absent": "uart1" } ] })j", "$.faults[0].absent", "\"uart1\" is no device"},
        BadFile{R"j({ "faults": [ { "absent": "uart3", "stuck": {} } ] })j", "$.faults[0]", "one of \"absent\""},
        BadFile{R"j({ "faults": [ { "masterAbort": { "bus": 0, "device": 32, "function": 0 } } ] })j",
                "$.faults[0].masterAbort.device", "32 is too large"},
        BadFile{R"j({ "faults": [ { "stuck": { "port": "0x3fd", "value": 256 } } ] })j", "$.faults[0].stuck.value",
                "256 is too large"},
        BadFile{R"j({ "script": {} })j", "$.script", "must be an array"},
        BadFile{R"j({ "expect": [ { "path": "$.entry.status" } ] })j", "$.expect[0]", "needs one of \"equals\""},
        BadFile{R"j({ "expect": [ { "path": "entry", "equals": 1 } ] })j", "$.expect[0].path", "starts with $"},
        BadFile{R"j({ "expect": [ { "path": "$.steps[x]", "length": 1 } ] })j", "$.expect[0].path",
                "neither an index nor a quoted name"},
        BadFile{R"j({ "expect": [ { "path": "$", "atLeast": "3" } ] })j", "$.expect[0].atLeast", "must be a number"},
        BadFile{R"j({ "expect": [ { "path": "$", "eqals": 3 } ] })j", "$.expect[0].eqals", "unknown key"},
        BadFile{R"j({ "script": [ { "call": "GetRevison" } ] })j", "$.script[0].call", "is not a service"},
        BadFile{R"j({ "script": [ { "advanceUs": 1 }, { "call": "GetRevision", "install": "mc5744" } ] })j",
                "$.script[1]", "a step does one thing"},
        BadFile{R"j({ "script": [ { "call": "GetRevision", "pin": 3 } ] })j", "$.script[0].pin", "this step takes no"},
        BadFile{R"j({ "script": [ { "call": "GetGpio" } ] })j", "$.script[0]", "missing key \"pin\""},
        BadFile{R"j({ "script": [ { "call": "SetGpio", "pin": 5, "value": 256 } ] })j", "$.script[0].value",
                "256 is too large: a BOOLEAN is 0 to 255"},
        BadFile{R"j({ "script": [ { "call": "GetGpio", "pin": "0x100000000" } ] })j", "$.script[0].pin",
                "0x100000000 is too large: a pin identifier is 0x0 to 0xFFFFFFFF"},
        BadFile{R"j({ "script": [ { "call": "GetGpio", "pin": { "socket": 0, "die": 0, "pin": 300 } } ] })j",
                "$.script[0].pin.pin", "300 is too large"},
        BadFile{R"j({ "script": [ { "install": "trigger" } ] })j", "$.script[0].install", "is not a protocol"},
        BadFile{R"j({ "script": [ { "setAttribute": "InternalUsb" } ] })j", "$.script[0]", "missing key \"value\""},
        BadFile{R"j({ "script": [ { "setPin": { "socket": 0, "die": 0, "pin": 1 }, "level": 2 } ] })j",
                "$.script[0].level", "a level is 0 to 1"},
        BadFile{R"j({ "script": [ { "setPin": { "socket": 0, "pin": 1 }, "level": 0 } ] })j", "$.script[0].setPin",
                "missing key \"die\""},
        BadFile{R"j({ "script": [ { "advanceUs": "1e3" } ] })j", "$.script[0].advanceUs", "is not a number"},
        BadFile{R"j({ "script": [ { "advanceUs": 18446744073709551615 } ] })j", "$.script[0].advanceUs",
                "18446744073709551615 is too large"},
        BadFile{R"j({ "script": [ {} ] })j", "$.script[0]", "a step needs one of"},
        BadFile{R"j({ "script": [ { "advanceUs": 600000000000 }, { "advanceUs": 600000000000 } ] })j", "$.script",
                "let 1200000000000 us pass in all"},
        BadFile{R"j({ "cmos": { "0x7a": 1, "122": 2 } })j", "$.cmos.122", "keys \"0x7a\" and \"122\" name the same"},
        BadFile{R"j({ "boardRegisters": { "0172": 1, "0x7A": 2 } })j", "$.boardRegisters.0x7A",
                "keys \"0172\" and \"0x7A\" name the same"},
        BadFile{R"j({ "pciFunctions": [ { "bus": 0, "device": 7, "function": 1,
                                          "devicePath": "PciRoot(0x0)\u0000/Pci(0x20,0x1)" } ] })j",
                "$.pciFunctions[0].devicePath", "a control character"},
        BadFile{R"j({ "usbPortTable": { "hostControllers": [ "PciRoot(0x0)\u0000junk" ] } })j",
                "$.usbPortTable.hostControllers[0]", "holds a NUL character"}),
    BadFileName);

TEST(BoardFile, AScriptOfMoreThanOneHundredThousandStepsIsRefused) {
  std::string steps;
  // The loop includes its upper bound, so it makes 100,001 steps, one more than the limit.
  for (int i = 0; i <= 100'000; ++i) steps += R"j({ "advanceUs": 1 },)j";
  // Drops the last comma. JSON does not allow it, and the file would be refused as a parse error
  // instead of for its length.
  steps.pop_back();
  auto result = ParseBoardFile(R"j({ "script": [ )j" + steps + "] }");
  const auto *error = std::get_if<BoardRefusal>(&result);
  ASSERT_NE(nullptr, error);
  // The path names the array as a whole, not the first step beyond the limit.
  EXPECT_EQ("$.script", error->path);
  EXPECT_NE(std::string::npos, error->message.find("at most 100000")) << error->message;
}

// Loading and building is linear in the length of an array (the benchmark
// BoardLoadBenchmark measures it); at this size a quadratic step would take
// minutes, past the test's time limit.
TEST(BoardFile, BoardsWith200000EntriesLoadAndBuild) {
  // One board with a long GPIO list and one with a long list of PCI functions, the two lists tried
  // at this size.
  for (const std::string &text : {sbsim::testing::BoardWithGpioEntries(200'000),
                                  sbsim::testing::BoardWithPciFunctions(200'000)}) {
    BoardFile file = Parsed(text);
    // Each board fills only one of the two lists, so the larger size is the one that counts.
    EXPECT_EQ(200'000u, std::max(file.board.gpio.size(), file.board.pciFunctions.size()));
    // Construction is the second half of the test: it has to finish in time and without throwing.
    sbsim::SimulatedBoard board(file.board);
  }
}

// The boards the repository holds, good and bad: whatever the loader (and so
// `sbsim check`) accepts, the builder builds, and each setPin step finds its pin.
TEST(BoardFile, EveryBoardTheLoaderAcceptsIsOneTheBuilderBuilds) {
  // The built-in board is listed first and by name, so there is a file to try even when neither
  // directory exists.
  std::vector<std::filesystem::path> files{std::string(SB_SOURCE_DIR) + "/Tools/sbsim/BoardFiles/builtin-board.json"};
  for (const char *dir : {"/Fuzz/corpus/BoardFile", "/docs/examples"}) {
    std::filesystem::path at = std::string(SB_SOURCE_DIR) + dir;
    // A directory that is absent is skipped, because iterating over it would throw.
    if (std::filesystem::is_directory(at)) {
      for (const auto &entry : std::filesystem::directory_iterator(at)) files.push_back(entry.path());
    }
  }
  size_t accepted = 0;
  for (const std::filesystem::path &path : files) {
    // Puts the file's path into each failure message below, since one test covers them all.
    SCOPED_TRACE(path.string());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = ParseBoardFile(text.str());
    if (const auto *refusal = std::get_if<BoardRefusal>(&parsed)) {
      // A refusal is a valid outcome here and ends the work on this file, but it must still say
      // where the fault is, with a path that starts at the root.
      EXPECT_EQ('$', refusal->path.front()) << refusal->message;
      continue;
    }
    accepted++;
    const BoardFile &file = std::get<BoardFile>(parsed);
    // The builder reports a board it cannot build by throwing. Catching that for each file turns
    // it into a failure naming the file, and the remaining files are still tried.
    try {
      sbsim::SimulatedBoard simulated(file.board);
      for (const sbsim::Step &step : file.script) {
        // Only setPin steps are looked up here, since they need the GPIO bank of a die that exists
        // on the built board.
        if (step.kind == sbsim::Step::Kind::SetPin) {
          EXPECT_NE(nullptr, simulated.Gpio(step.pinAddress.socket, step.pinAddress.die));
        }
      }
    } catch (const BoardRefusal &refusal) {
      ADD_FAILURE() << "accepted, but the builder refuses it: " << refusal.what();
    }
  }
  // These two lines keep the test from passing without testing anything: at least one file must be
  // accepted and at least one refused. The built-in board alone cannot satisfy both, so refused
  // files have to come from the directories.
  EXPECT_LT(0u, accepted);
  EXPECT_LT(accepted, files.size());  // bad boards are among them
}

// ---- the schema ----

using Json = nlohmann::json;

// Every key place the schema describes, in the loader's notation.
void SchemaKeys(const Json &root, const Json &schema, const std::string &path, std::set<std::string> &keys) {
  // A reference stands for the definition it names, so the walk continues there under the same
  // path and looks at nothing else in this node. References must not lead back to themselves, as
  // the recursion keeps no record of where it has been.
  if (schema.contains("$ref")) {
    std::string ref = schema["$ref"];
    // Only references into the schema's own definitions are understood. On another kind this ends
    // the current call, not the whole test, because the function returns void.
    ASSERT_EQ(0u, ref.rfind("#/$defs/", 0)) << ref;
    // The prefix "#/$defs/" is 8 characters long, so what follows is the name of the definition.
    SchemaKeys(root, root["$defs"][ref.substr(8)], path, keys);
    return;
  }
  // The branches describe alternatives for the same place in the file, so the keys of all of them
  // are collected under the unchanged path. A script step, for instance, may take different keys
  // depending on its kind.
  for (const char *combinator : {"oneOf", "anyOf", "allOf"}) {
    if (schema.contains(combinator)) {
      for (const Json &branch : schema[combinator]) SchemaKeys(root, branch, path, keys);
    }
  }
  if (schema.contains("properties")) {
    for (const auto &[key, sub] : schema["properties"].items()) {
      // Records the key itself and then goes into its value: first $.cpu, then $.cpu.apicId.
      keys.insert(path + "." + key);
      SchemaKeys(root, sub, path + "." + key, keys);
    }
  }
  // When this is an object, the keys are chosen by the file, as the indexes under cmos are, and
  // one ".*" stands for them. When it is a plain true or false there is nothing to describe and no
  // place is added.
  if (schema.contains("additionalProperties") && schema["additionalProperties"].is_object()) {
    keys.insert(path + ".*");
    SchemaKeys(root, schema["additionalProperties"], path + ".*", keys);
  }
  // Array elements have no key of their own, so nothing is inserted here. The brackets only extend
  // the path for the keys inside, as in $.dies[].socket.
  if (schema.contains("items")) {
    SchemaKeys(root, schema["items"], path + "[]", keys);
  }
}

// Keeps the published schema and the loader in step: a key added to one and not the other fails
// here.
TEST(BoardFileSchema, NamesTheKeysTheLoaderAccepts) {
  std::ifstream in(std::string(SB_SOURCE_DIR) + "/docs/board.schema.json");
  // Stops before parsing if the schema could not be opened, so the failure points to the file and
  // not to a JSON error.
  ASSERT_TRUE(in);
  Json schema = Json::parse(in);
  std::set<std::string> fromSchema;
  // The schema is passed twice: once as the root in which references are looked up, and once as
  // the node to start from.
  SchemaKeys(schema, schema, "$", fromSchema);
  const std::vector<std::string> &loader = sbsim::BoardFileKeys();
  std::set<std::string> fromLoader(loader.begin(), loader.end());
  // The sets are checked in both directions, key by key, instead of with one comparison, so that a
  // failure names the key and the side that has it.
  for (const std::string &key : fromSchema) EXPECT_TRUE(fromLoader.count(key)) << "schema only: " << key;
  for (const std::string &key : fromLoader) EXPECT_TRUE(fromSchema.count(key)) << "loader only: " << key;
  // The built-in board uses most of them; it is accepted and its statuses are the schema's.
  std::set<std::string> statuses;
  // Collects the status names the schema allows, to be compared with those the loader knows.
  for (const Json &name : schema["$defs"]["status"]["enum"]) statuses.insert(name.get<std::string>());
  const std::vector<std::string> &known = sbsim::StatusNames();
  // Compared as sets, so the order in which either side lists the names does not matter, but a
  // name missing from one of them does.
  EXPECT_EQ(statuses, std::set<std::string>(known.begin(), known.end()));
}

}  // namespace
