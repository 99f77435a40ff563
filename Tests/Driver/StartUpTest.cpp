// The driver's start-up: the library steps, the installation of the service
// protocol, the failure path, and fresh state on every boot.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "Support/BootedBoard.h"
#include <Protocol/DebugMask.h>
#include <Protocol/LoadedImage.h>

namespace {

using sbtest::BootedBoard;
using sbtest::MinimalBoard;

EFI_GUID DebugMaskGuid = EFI_DEBUG_MASK_PROTOCOL_GUID;

bool HandleCarries(sbsim::Machine &machine, EFI_HANDLE handle, const EFI_GUID &guid) {
  void *interface = nullptr;
  return machine.boot().HandleProtocol(handle, &guid, &interface) == EFI_SUCCESS;
}

TEST(StartUp, InstallsTheServiceOnANewHandleAndTheDebugMaskOnTheImageHandle) {
  BootedBoard board(MinimalBoard());
  ASSERT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.EntryStatus());
  EFI_HANDLE image = board.machine().imageHandle();
  EXPECT_TRUE(HandleCarries(board.machine(), image, DebugMaskGuid));
  EXPECT_FALSE(HandleCarries(board.machine(), image, gOrvaSbServiceProtocolGuid));
  SbServiceProtocol *service = board.Service();
  ASSERT_NE(nullptr, service);
  // The trigger notification stays registered, waiting for the trigger protocol.
  EXPECT_EQ(1u, board.machine().boot().OpenEvents());
  EXPECT_TRUE(board.recorder().faults.empty());
}

TEST(StartUp, TheServiceTableAnswersRevisionAndAnUnrefreshedRecord) {
  BootedBoard board(MinimalBoard());
  SbServiceProtocol *service = board.Service();
  ASSERT_NE(nullptr, service);
  EXPECT_EQ(std::optional<UINT32>(0x1000000), board.Call([&] { return service->GetRevision(service); }));
  EXPECT_EQ(std::optional<UINT32>(0x1000000), board.Call([&] { return service->GetRevision(nullptr); }));
  SbUsbInfo *info = *board.Call([&] { return service->GetUsbInfo(); });
  const auto *bytes = reinterpret_cast<const uint8_t *>(info);
  EXPECT_EQ(std::vector<uint8_t>(296, 0), std::vector<uint8_t>(bytes, bytes + 296));
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.Call([&] { return service->RefreshUsbInfo(); }));
  EXPECT_EQ(info, *board.Call([&] { return service->GetUsbInfo(); }));
}

TEST(StartUp, AFailingInstallationRemovesTheDebugMaskAndReturnsItsStatus) {
  sbsim::Board spec = MinimalBoard();
  spec.faults.failInstall[sbsim::GuidText(gOrvaSbServiceProtocolGuid)] = EFI_OUT_OF_RESOURCES;
  BootedBoard board(spec);
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_OUT_OF_RESOURCES), board.EntryStatus());
  EXPECT_FALSE(HandleCarries(board.machine(), board.machine().imageHandle(), DebugMaskGuid));
  EXPECT_EQ(nullptr, board.Service());
  // No notification is left pointing into an image the firmware may now unload,
  // and the message buffer, runtime pool that would outlive it, is freed.
  EXPECT_EQ(0u, board.machine().boot().OpenEvents());
  for (const auto &[pointer, allocation] : board.machine().pool().Live()) {
    EXPECT_NE(EfiRuntimeServicesData, allocation.type) << allocation.size << " bytes";
  }
  EXPECT_EQ(0u, board.machine().pool().BadFrees());
}

// The end step's own failure is only asserted: the entry still returns the
// status that made it run.
TEST(StartUp, AFailingUninstallInTheEndStepLeavesTheEntrysStatus) {
  sbsim::Board spec = MinimalBoard();
  spec.faults.failInstall[sbsim::GuidText(gOrvaSbServiceProtocolGuid)] = EFI_OUT_OF_RESOURCES;
  spec.faults.rules.push_back({.call = "UninstallMultipleProtocolInterfaces", .status = EFI_DEVICE_ERROR});
  BootedBoard board(spec);
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_OUT_OF_RESOURCES), board.EntryStatus());
  EXPECT_EQ(1u, board.recorder().breakpoints);  // the status assertion on the uninstall
}

// Keeps the debug-mask interface the image installs, as another driver that
// waits for the protocol would.
VOID EFIAPI KeepDebugMask(EFI_EVENT, VOID *context) {
  auto *kept = static_cast<std::pair<void *, EFI_DEBUG_MASK_PROTOCOL *> *>(context);
  void *interface = nullptr;
  if (sbsim::BootServices::Current().LocateProtocol(&DebugMaskGuid, kept->first, &interface) == EFI_SUCCESS) {
    kept->second = static_cast<EFI_DEBUG_MASK_PROTOCOL *>(interface);
  }
}

// A failed entry unloads the image: its handle goes, and code it handed out
// before (here the debug-mask protocol's GetDebugMask, fired as a notification)
// is recorded as a call into an unloaded image and does not run.
TEST(StartUp, AFailedEntryUnloadsTheImageAndACallIntoItIsAFaultNotARun) {
  sbsim::Board spec = MinimalBoard();
  spec.faults.failInstall[sbsim::GuidText(gOrvaSbServiceProtocolGuid)] = EFI_OUT_OF_RESOURCES;
  std::pair<void *, EFI_DEBUG_MASK_PROTOCOL *> kept{nullptr, nullptr};
  BootedBoard board(spec, sbtest::ImagePath(), [&](sbsim::SimulatedBoard &simulated) {
    sbsim::BootServices &boot = simulated.machine().boot();
    EFI_EVENT event = nullptr;
    ASSERT_EQ(EFI_SUCCESS, boot.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, KeepDebugMask, &kept, &event));
    ASSERT_EQ(EFI_SUCCESS, boot.RegisterProtocolNotify(&DebugMaskGuid, event, &kept.first));
  });
  ASSERT_EQ(std::optional<EFI_STATUS>(EFI_OUT_OF_RESOURCES), board.EntryStatus());
  ASSERT_NE(nullptr, kept.second);
  EXPECT_TRUE(board.machine().ImageUnloaded());
  const EFI_GUID loadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EXPECT_EQ(nullptr, board.machine().boot().Find(loadedImageGuid));

  sbsim::BootServices &boot = board.machine().boot();
  UINTN mask = 0x1234;
  EFI_EVENT event = nullptr;
  // Both take two pointers: GetDebugMask(This, &Mask) would write the mask through the context.
  EFI_EVENT_NOTIFY function = nullptr;
  static_assert(sizeof function == sizeof kept.second->GetDebugMask);
  std::memcpy(&function, &kept.second->GetDebugMask, sizeof function);
  ASSERT_EQ(EFI_SUCCESS, boot.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, function, &mask, &event));
  size_t accesses = board.recorder().ports.size();
  EXPECT_EQ(EFI_SUCCESS, boot.SignalEvent(event));
  EXPECT_EQ(0x1234u, mask);
  EXPECT_EQ(accesses, board.recorder().ports.size());
  ASSERT_EQ(1u, board.recorder().FaultCount(sbsim::FaultKind::UnloadedImageCall));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(function), board.recorder().faults.back().address);
}

TEST(StartUp, ASecondInstanceIsInstalledBesideTheFirstAndTheDuplicateIsAsserted) {
  sbsim::Board spec = MinimalBoard();
  sbsim::SimulatedBoard simulated(spec);
  SbServiceProtocol other{};
  EFI_HANDLE otherHandle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, simulated.machine().boot().InstallProtocolInterface(&otherHandle, &gOrvaSbServiceProtocolGuid,
                                                                              &other));
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), simulated.Boot(sbtest::ImagePath()));
  size_t instances = 0;
  for (const sbsim::HandleInfo &handle : simulated.machine().boot().Handles()) {
    for (const sbsim::ProtocolInstance &protocol : handle.protocols) {
      instances += sbsim::SameGuid(protocol.guid, gOrvaSbServiceProtocolGuid);
    }
  }
  EXPECT_EQ(2u, instances);
  // As configured a failed assertion executes the breakpoint.
  EXPECT_EQ(1u, simulated.machine().recorder().breakpoints);
}

TEST(StartUp, ASystemTableWithRevisionZeroIsAccepted) {
  sbsim::SimulatedBoard simulated(MinimalBoard());
  simulated.machine().systemTable()->Hdr.Revision = 0;
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), simulated.Boot(sbtest::ImagePath()));
}

size_t CountEntries(const char *directory) {
  size_t count = 0;
  if (DIR *dir = opendir(directory)) {
    while (readdir(dir) != nullptr) {
      count++;
    }
    closedir(dir);
  }
  return count;
}

// Mappings of image copies still in the address space.
size_t CountImageMappings() {
  std::ifstream maps("/proc/self/maps");
  size_t count = 0;
  for (std::string line; std::getline(maps, line);) {
    count += line.find("SbServiceProtocolDxe") != std::string::npos;
  }
  return count;
}

// Each boot sees a fresh copy of the image: what one boot changed in the
// image's globals is gone in the next, and boot after boot neither opens files
// nor maps new copies.
TEST(StartUp, ThousandsOfBootsEachStartFreshAndLeaveNothingBehind) {
  EFI_GUID guid = DebugMaskGuid;
  auto bootAndMark = [&](UINTN mark) {
    BootedBoard board(MinimalBoard());
    auto *mask = static_cast<EFI_DEBUG_MASK_PROTOCOL *>(board.machine().boot().Find(guid));
    UINTN before = 0;
    board.Call([&] { mask->GetDebugMask(mask, &before); });
    board.Call([&] { mask->SetDebugMask(mask, mark); });
    return before;
  };
  UINTN first = bootAndMark(0x1234);
  size_t fds = CountEntries("/proc/self/fd");
  size_t mappings = CountImageMappings();
#if defined(SB_SANITIZED)
  constexpr int kBoots = 200;  // each sanitized boot costs a hundred times more
#else
  constexpr int kBoots = 2000;
#endif
  for (int boot = 0; boot < kBoots; boot++) {
    ASSERT_EQ(first, bootAndMark(0xABC0 + boot)) << "boot " << boot << " saw the previous boot's state";
  }
  EXPECT_EQ(fds, CountEntries("/proc/self/fd"));
  EXPECT_EQ(mappings, CountImageMappings());
}

// Boards alive at the same time each have a copy of their own: one's globals
// are not the other's, and a copy given back serves the next boot fresh.
TEST(StartUp, BoardsAliveTogetherHaveCopiesOfTheirOwn) {
  EFI_GUID guid = DebugMaskGuid;
  auto mask = [&](BootedBoard &board) {
    return static_cast<EFI_DEBUG_MASK_PROTOCOL *>(board.machine().boot().Find(guid));
  };
  auto level = [&](BootedBoard &board) {
    UINTN value = 0;
    board.Call([&] { mask(board)->GetDebugMask(mask(board), &value); });
    return value;
  };
  auto first = std::make_unique<BootedBoard>(MinimalBoard());
  UINTN fresh = level(*first);
  first->Call([&] { mask(*first)->SetDebugMask(mask(*first), 0x1111); });
  BootedBoard second(MinimalBoard());
  EXPECT_EQ(fresh, level(second));
  second.Call([&] { mask(second)->SetDebugMask(mask(second), 0x2222); });
  EXPECT_EQ(0x1111u, level(*first));
  EXPECT_NE(first->machine().image()->Base(), second.machine().image()->Base());
  first.reset();
  BootedBoard third(MinimalBoard());
  EXPECT_EQ(fresh, level(third));
  EXPECT_EQ(0x2222u, level(second));
}

// Two boards booted at once each run their own copy: what one boot changes in
// the image's globals the other does not see.
TEST(StartUp, TwoLiveBootsOfOneImageDoNotShareItsGlobals) {
  EFI_GUID guid = DebugMaskGuid;
  BootedBoard first(MinimalBoard());
  auto *firstMask = static_cast<EFI_DEBUG_MASK_PROTOCOL *>(first.machine().boot().Find(guid));
  UINTN initial = 0;
  first.Call([&] { firstMask->GetDebugMask(firstMask, &initial); });
  first.Call([&] { firstMask->SetDebugMask(firstMask, initial ^ 0x1234); });

  BootedBoard second(MinimalBoard());
  auto *secondMask = static_cast<EFI_DEBUG_MASK_PROTOCOL *>(second.machine().boot().Find(guid));
  UINTN seen = 0;
  second.Call([&] { secondMask->GetDebugMask(secondMask, &seen); });
  EXPECT_EQ(initial, seen);
}

}  // namespace
