// The legacy-mode report to SMM: when the trigger protocol appears, the Vatro and
// Tolm controllers' PFA values go to the SMM handler in one message, once, and
// the notification closes; what the message carries for each kind of entry; and
// the report's memory, its missing buffer and its failing Communicate.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Support/BootedBoard.h"
#include "Support/MessageLog.h"
#include "Support/UsbRecordView.h"

namespace {

using sbsim::UsbPortSpec;
using sbtest::BootedBoard;
using sbtest::GetLocationCalls;
using sbsim::SmmMessageView;

constexpr uint32_t kInternalUsb = 2, kTolm = 3, kVatro = 4;

const std::u16string kVatroXhciText = u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)";  // 0x41:0x0:0x3
const std::u16string kTolmXhciText = u"PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x4)";   // 0x42:0x0:0x4
const std::u16string kFarXhciText = u"PciRoot(0x1)/Pci(0x3,0x1)/Pci(0x1F,0x7)";   // segment 1, 0x80:0x1F:0x7

UsbPortSpec Port(uint32_t type, uint8_t portNumber, std::optional<std::u16string> path, uint16_t flags = 0) {
  return UsbPortSpec{type, portNumber, 0x1234, flags, std::move(path)};
}

sbsim::Board ReportBoard(std::vector<UsbPortSpec> ports, bool smmInstalled = true) {
  sbsim::Board board = sbtest::MinimalBoard();
  board.pciFunctions = {
      {0, 0, 7, 1, u"PciRoot(0x0)/Pci(0x7,0x1)"},
      {0, 0x41, 0, 3, kVatroXhciText},
      {0, 0x42, 0, 4, kTolmXhciText},
      {1, 0x80, 0x1F, 7, kFarXhciText},
  };
  board.usbPortTable->ports = std::move(ports);
  if (smmInstalled) {
    board.smmCommunication = EFI_SUCCESS;
  }
  return board;
}

size_t LiveRuntimeAllocations(sbsim::Machine &machine) {
  size_t count = 0;
  for (const auto &[pointer, allocation] : machine.pool().Live()) {
    count += allocation.type == EfiRuntimeServicesData;
  }
  return count;
}

void Refresh(BootedBoard &board) {
  SbServiceProtocol *service = board.Service();
  board.Call([&] { return service->RefreshUsbInfo(); });
}

void InstallTrigger(BootedBoard &board) {
  board.Call([&] { EXPECT_EQ(EFI_SUCCESS, board.siblings().csmUsbTrigger.Install()); });
}

void ExpectWellFormed(const SmmMessageView &message) {
  EXPECT_TRUE(sbsim::SameGuid(sbtest::kUsbInfoSmmHandlerGuid, message.headerGuid));
  EXPECT_EQ(8u, message.messageLength);
  EXPECT_EQ(32u, message.size);
}

// Another driver: it waits for the service protocol, and from its notification
// refreshes the record and installs the trigger, before the report is registered.
struct OtherDriver {
  sbsim::CsmUsbTrigger *trigger = nullptr;
  EFI_BOOT_SERVICES *bs = nullptr;
  void *registration = nullptr;
  int refreshes = 0;
};

VOID EFIAPI OtherDriverSeesTheService(EFI_EVENT, VOID *context) {
  auto *other = static_cast<OtherDriver *>(context);
  SbServiceProtocol *service = nullptr;
  if (other->bs->LocateProtocol(&gOrvaSbServiceProtocolGuid, other->registration,
                                reinterpret_cast<VOID **>(&service)) != EFI_SUCCESS) {
    return;
  }
  if (service->RefreshUsbInfo() == EFI_SUCCESS) {
    other->refreshes++;
  }
  other->trigger->Install();
}

TEST(CsmUsbReport, GoesOutOnceWhenTheTriggerFindsTheSmmProtocol) {
  sbsim::Board config =
      ReportBoard({Port(kVatro, 9, kVatroXhciText + u"/USB(0x3,0x0)"), Port(kTolm, 5, kTolmXhciText)}, false);
  config.debugLevelHob = sbtest::kAllMessageLevels;
  sbsim::SimulatedBoard simulated(config);
  sbsim::Machine &machine = simulated.machine();
  OtherDriver other;
  other.trigger = &simulated.siblings().csmUsbTrigger;
  other.bs = machine.systemTable()->BootServices;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(EFI_SUCCESS,
            other.bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OtherDriverSeesTheService, &other, &event));
  ASSERT_EQ(EFI_SUCCESS, other.bs->RegisterProtocolNotify(&gOrvaSbServiceProtocolGuid, event, &other.registration));

  sbtest::MessageLog log(simulated);
  ASSERT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), simulated.Boot(sbtest::ImagePath()));
  EXPECT_EQ(1, other.refreshes);
  EXPECT_EQ("OrvaUsbSetupUsbDevicePathForUefiMode Count = 2\n USB Type = 4\n USB Type = 3\n"
            "UpdateCsmUsbInfoCallback\n",
            log.Take());
  EXPECT_EQ(1u, other.trigger->Installed());
  // The report's first run found the trigger but no SMM protocol: it waits.
  EXPECT_TRUE(simulated.siblings().smmCommunication.Messages().empty());
  EXPECT_EQ(2u, machine.boot().OpenEvents());
  EXPECT_EQ(0u, GetLocationCalls(machine.recorder()));

  simulated.siblings().smmCommunication.Install();
  machine.Call([&] { other.trigger->Install(); });
  ASSERT_EQ(1u, simulated.siblings().smmCommunication.Messages().size());
  EXPECT_EQ("UpdateCsmUsbInfoCallback\n"
            "HC PFA: 0x41, 0x0, 0x3\n"
            "  Last node is USB device node\n"
            "  VatroXhciPfa = 0x41030004\n"
            "HC PFA: 0x42, 0x0, 0x4\n"
            "WARNING! Last node is **NOT** an USB device node !!!!!!\n"
            "  TolmXhciPfa = 0x42040006\n"
            "  Communicate Returned Success\n",
            log.Take());
  SmmMessageView message = sbsim::DecodeSmmMessage(simulated.siblings().smmCommunication.Messages()[0]);
  ExpectWellFormed(message);
  EXPECT_EQ(0x41030004u, message.vatroXhciPfa);  // port from the path's USB node: 3 + 1
  EXPECT_EQ(0x42040006u, message.tolmXhciPfa);   // port from the entry: 5 + 1
  EXPECT_EQ(2u, GetLocationCalls(machine.recorder()));
  EXPECT_EQ(1u, machine.boot().OpenEvents());  // the report's notification is closed
  EXPECT_EQ(0u, LiveRuntimeAllocations(machine));

  size_t calls = machine.recorder().siblingCalls.size();
  machine.Call([&] { other.trigger->Install(); });
  EXPECT_EQ(1u, simulated.siblings().smmCommunication.Messages().size());
  EXPECT_EQ(calls, machine.recorder().siblingCalls.size());
  EXPECT_EQ("", log.Take());
  EXPECT_EQ(0u, machine.pool().BadFrees());
  EXPECT_TRUE(machine.recorder().faults.empty());
}

// Both protocols there at start-up and no refresh yet: the message goes out from
// the registration's own signal, before the entry returns, with no entry examined.
TEST(CsmUsbReport, WithBothProtocolsAtStartUpTheEntrySendsTheUnrefreshedReport) {
  sbsim::SimulatedBoard simulated(ReportBoard({Port(kVatro, 1, kVatroXhciText)}));
  simulated.siblings().csmUsbTrigger.Install();
  ASSERT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), simulated.Boot(sbtest::ImagePath()));
  ASSERT_EQ(1u, simulated.siblings().smmCommunication.Messages().size());
  SmmMessageView message = sbsim::DecodeSmmMessage(simulated.siblings().smmCommunication.Messages()[0]);
  ExpectWellFormed(message);
  EXPECT_EQ(0u, message.vatroXhciPfa);
  EXPECT_EQ(0u, message.tolmXhciPfa);
  EXPECT_EQ(0u, GetLocationCalls(simulated.machine().recorder()));
  EXPECT_EQ(0u, simulated.machine().boot().OpenEvents());
}

TEST(CsmUsbReport, TheMessageCarriesTheLastResolvedVatroAndTolmValues) {
  struct Case {
    const char *name;
    std::vector<UsbPortSpec> ports;
    uint32_t vatro;
    uint32_t tolm;
    size_t getLocationCalls;
  };
  const std::vector<Case> cases = {
      {"a USB node's parent port", {Port(kVatro, 9, kVatroXhciText + u"/USB(0x3,0x0)")}, 0x41030004, 0, 1},
      {"a path ending in its PCI node takes the entry's port", {Port(kTolm, 5, kTolmXhciText)}, 0, 0x42040006, 1},
      {"port 255 from the entry", {Port(kTolm, 255, kTolmXhciText)}, 0, 0x42040100, 1},
      {"USB port 255 from the path", {Port(kTolm, 0, kTolmXhciText + u"/USB(0xFF,0x0)")}, 0, 0x42040100, 1},
      {"the later of two Vatro entries",
       {Port(kVatro, 1, kVatroXhciText + u"/USB(0x1,0x0)"), Port(kVatro, 1, kTolmXhciText + u"/USB(0x2,0x0)")},
       0x42040003, 0, 2},
      {"the segment plays no part", {Port(kVatro, 0, kFarXhciText + u"/USB(0x0,0x0)")}, 0x80FF0001, 0, 1},
      {"the record's flags play no part", {Port(kVatro, 2, kVatroXhciText, 0x8)}, 0x41030003, 0, 1},
      {"other types are never resolved",
       {Port(kInternalUsb, 1, kVatroXhciText), Port(0, 1, kVatroXhciText), Port(5, 1, kTolmXhciText)}, 0, 0, 0},
      {"entries whose paths lead nowhere are passed over",
       {Port(kVatro, 1, std::nullopt), Port(kVatro, 1, u""), Port(kTolm, 1, u"Pci(0x20,0x0)"),
        Port(kTolm, 1, u"PciRoot(0x7)/Pci(0x1,0x0)")},
       0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BootedBoard board(ReportBoard(c.ports));
    Refresh(board);
    size_t live = board.machine().pool().Live().size();
    InstallTrigger(board);
    ASSERT_EQ(1u, board.siblings().smmCommunication.Messages().size());
    SmmMessageView message = sbsim::DecodeSmmMessage(board.siblings().smmCommunication.Messages()[0]);
    ExpectWellFormed(message);
    EXPECT_EQ(c.vatro, message.vatroXhciPfa);
    EXPECT_EQ(c.tolm, message.tolmXhciPfa);
    EXPECT_EQ(c.getLocationCalls, GetLocationCalls(board.recorder()));
    // Every path converted for a look-up is freed, and so is the message buffer.
    EXPECT_EQ(live - 1, board.machine().pool().Live().size());
    EXPECT_EQ(0u, LiveRuntimeAllocations(board.machine()));
  }
}

// No table at the last refresh: nothing is examined, whatever the count says.
TEST(CsmUsbReport, WithoutAPortTableCopyNoEntryIsExamined) {
  BootedBoard board(ReportBoard({Port(kVatro, 1, kVatroXhciText), Port(kTolm, 1, kTolmXhciText)}));
  board.siblings().usbPortTable.SetNoTable(true);
  Refresh(board);
  InstallTrigger(board);
  ASSERT_EQ(1u, board.siblings().smmCommunication.Messages().size());
  EXPECT_EQ(0u, GetLocationCalls(board.recorder()));
}

TEST(CsmUsbReport, AFailingCommunicateStillEndsTheReport) {
  sbsim::Board config = ReportBoard({Port(kVatro, 1, kVatroXhciText)});
  config.smmCommunication = EFI_DEVICE_ERROR;
  BootedBoard board(config);
  Refresh(board);
  InstallTrigger(board);
  InstallTrigger(board);
  ASSERT_EQ(1u, board.siblings().smmCommunication.Messages().size());
  EXPECT_EQ(EFI_DEVICE_ERROR, board.siblings().smmCommunication.Messages()[0].status);
  EXPECT_EQ(0u, board.machine().boot().OpenEvents());
  EXPECT_EQ(0u, LiveRuntimeAllocations(board.machine()));
}

// The SMM protocol may come and go: the report needs it at the moment a trigger appears.
TEST(CsmUsbReport, ARemovedSmmProtocolLeavesTheReportWaiting) {
  BootedBoard board(ReportBoard({Port(kVatro, 1, kVatroXhciText)}));
  Refresh(board);
  ASSERT_TRUE(board.siblings().smmCommunication.Uninstall());
  InstallTrigger(board);
  EXPECT_TRUE(board.siblings().smmCommunication.Messages().empty());
  EXPECT_EQ(1u, board.machine().boot().OpenEvents());
  EXPECT_EQ(1u, LiveRuntimeAllocations(board.machine()));  // the buffer is still held

  ASSERT_TRUE(board.siblings().smmCommunication.Install());
  InstallTrigger(board);
  ASSERT_EQ(1u, board.siblings().smmCommunication.Messages().size());
  EXPECT_EQ(0x41030002u, sbsim::DecodeSmmMessage(board.siblings().smmCommunication.Messages()[0]).vatroXhciPfa);
}

// Which allocation of the boot, counted from the start of Boot, is the SMM buffer.
uint64_t SmmBufferAllocation() {
  sbsim::SimulatedBoard simulated(ReportBoard({}));
  uint64_t beforeBoot = simulated.machine().pool().AllocationCount();
  simulated.Boot(sbtest::ImagePath());
  for (const auto &[pointer, allocation] : simulated.machine().pool().Live()) {
    if (allocation.type == EfiRuntimeServicesData && allocation.size == 32) {
      return allocation.sequence - beforeBoot;
    }
  }
  ADD_FAILURE() << "no SMM buffer allocated at start-up";
  return 0;
}

// Without the buffer of start-up, the report allocates one when it is about to
// send; if that fails too, it sends nothing and waits for the next trigger.
TEST(CsmUsbReport, AMissingBufferIsAllocatedWhenTheReportIsSent) {
  uint64_t bufferAllocation = SmmBufferAllocation();
  sbsim::SimulatedBoard simulated(ReportBoard({Port(kVatro, 1, kVatroXhciText)}));
  sbsim::Machine &machine = simulated.machine();
  const auto &messages = simulated.siblings().smmCommunication.Messages();
  machine.boot().Faults().Add({.call = "AllocatePool", .nth = bufferAllocation, .status = EFI_OUT_OF_RESOURCES});
  ASSERT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), simulated.Boot(sbtest::ImagePath()));
  EXPECT_EQ(0u, LiveRuntimeAllocations(machine));
  SbServiceProtocol *service = simulated.Service();
  machine.Call([&] { return service->RefreshUsbInfo(); });

  machine.boot().Faults().Add({.call = "AllocatePool", .nth = 1, .status = EFI_OUT_OF_RESOURCES});
  machine.Call([&] { simulated.siblings().csmUsbTrigger.Install(); });
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(1u, machine.boot().OpenEvents());

  machine.Call([&] { simulated.siblings().csmUsbTrigger.Install(); });
  ASSERT_EQ(1u, messages.size());
  SmmMessageView message = sbsim::DecodeSmmMessage(messages[0]);
  ExpectWellFormed(message);
  EXPECT_EQ(0x41030002u, message.vatroXhciPfa);
  EXPECT_EQ(0u, message.tolmXhciPfa);  // a fresh buffer is cleared too
  EXPECT_EQ(0u, machine.boot().OpenEvents());
  EXPECT_EQ(0u, LiveRuntimeAllocations(machine));
  EXPECT_TRUE(machine.recorder().faults.empty());
}

// Entries of other types, and entries that lead to no controller, are passed
// over without a word; the status of Communicate is printed at the error level.
TEST(CsmUsbReport, PrintsOnlyWhatItResolvesAndTheCommunicateStatus) {
  struct Case {
    const char *name;
    uint32_t level;
    EFI_STATUS communicate;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"all levels", sbtest::kAllMessageLevels, EFI_DEVICE_ERROR,
       "UpdateCsmUsbInfoCallback\n"
       "HC PFA: 0x80, 0x1f, 0x7\n"
       "  Last node is USB device node\n"
       "  VatroXhciPfa = 0x80ff0001\n"
       "  Communicate Returned Device Error\n"},
      {"error level only", 0x80000000, EFI_SUCCESS, "  Communicate Returned Success\n"},
      {"informational level only", 0x40, EFI_SUCCESS,
       "UpdateCsmUsbInfoCallback\n"
       "HC PFA: 0x80, 0x1f, 0x7\n"
       "  Last node is USB device node\n"
       "  VatroXhciPfa = 0x80ff0001\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sbsim::Board config = ReportBoard({Port(kInternalUsb, 1, kVatroXhciText), Port(kTolm, 1, std::nullopt),
                                       Port(kTolm, 1, u"PciRoot(0x7)/Pci(0x1,0x0)"),
                                       Port(kVatro, 4, kFarXhciText + u"/USB(0x0,0x0)")});
    config.debugLevelHob = c.level;
    config.smmCommunication = c.communicate;
    BootedBoard board(config);
    Refresh(board);
    sbtest::MessageLog log(board.simulated());
    InstallTrigger(board);
    EXPECT_EQ(c.text, log.Take());
  }
}

}  // namespace

namespace {

// A path conversion of the report that runs out of memory passes its entry over;
// the other controller still goes out and nothing stays allocated.
TEST(CsmUsbReport, AConversionWithoutMemoryPassesItsEntryOver) {
  BootedBoard board(ReportBoard({Port(kVatro, 1, kVatroXhciText), Port(kTolm, 1, kTolmXhciText)}));
  Refresh(board);
  size_t live = board.machine().pool().Live().size();
  board.machine().boot().Faults().Add({.call = "AllocatePool", .nth = 1, .status = EFI_OUT_OF_RESOURCES});  // the Vatro entry's path
  InstallTrigger(board);
  ASSERT_EQ(1u, board.siblings().smmCommunication.Messages().size());
  SmmMessageView message = sbsim::DecodeSmmMessage(board.siblings().smmCommunication.Messages()[0]);
  EXPECT_EQ(0u, message.vatroXhciPfa);
  EXPECT_EQ(0x42040002u, message.tolmXhciPfa);
  EXPECT_EQ(live - 1, board.machine().pool().Live().size());  // only the sent buffer is gone
  EXPECT_EQ(0u, board.machine().pool().BadFrees());
}

// A notification that cannot be registered is reported as a failed status
// assertion, once; the entry still succeeds. Without a registration no later
// trigger is seen; an event that was made is still signalled once, so a trigger
// that is there at start-up is. Without an event nothing is registered or
// signalled.
TEST(CsmUsbReport, AFailedRegistrationIsAssertedAndOnlyAStartUpTriggerIsSeen) {
  struct Case {
    const char *name;
    bool createEventFails;
    bool triggerAtStartUp;
    size_t messages;
  };
  const Case cases[] = {
      {"CreateEvent fails, trigger later", true, false, 0},
      {"CreateEvent fails, trigger at start-up", true, true, 0},
      {"RegisterProtocolNotify fails, trigger later", false, false, 0},
      {"RegisterProtocolNotify fails, trigger at start-up", false, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sbsim::Board config = ReportBoard({Port(kVatro, 1, kVatroXhciText)});
    config.debugLevelHob = 0x80000000;
    (c.createEventFails ? config.faults.failCreateEvent : config.faults.failRegisterProtocolNotify) =
        EFI_OUT_OF_RESOURCES;
    BootedBoard board(config, sbtest::ImagePath(), [&](sbsim::SimulatedBoard &simulated) {
      if (c.triggerAtStartUp) {
        simulated.siblings().csmUsbTrigger.Install();
      }
    });
    EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.EntryStatus());
    EXPECT_NE(nullptr, board.Service());
    board.debug().DrainUarts(board.machine());
    std::string text = board.debug().uartA->Text();
    EXPECT_EQ(0u, text.find("\nASSERT_EFI_ERROR (Status = Out of Resources)\nASSERT ")) << text;
    EXPECT_EQ(std::string::npos, text.find("ASSERT_EFI_ERROR", 2)) << text;
    EXPECT_EQ(1u, board.recorder().breakpoints);
    EXPECT_EQ(0u, board.recorder().FaultCount(sbsim::FaultKind::GuestError));
    if (!c.triggerAtStartUp) {
      InstallTrigger(board);
    }
    EXPECT_EQ(c.messages, board.siblings().smmCommunication.Messages().size());
  }
}

}  // namespace
