// Boot-service semantics as a driver calling through the table sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Machine/Machine.h"

namespace {

using sbsim::Machine;

// These tests call the simulated machine's boot services through the EFI_BOOT_SERVICES table, as a
// driver would, and check the results against the machine's own view of handles, open events, pool
// and recorder. Interfaces are mostly addresses of the fixture's integers, so a lookup is checked
// by comparing pointers. Event notifications all go to RecordNotify, which appends to one global
// list that the fixture empties before each test. Failures are provoked with bad arguments, with
// rules in the fault plan or with a small memory size.
EFI_GUID GuidA = {0xA0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
EFI_GUID GuidB = {0xB0000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

struct Notified {
  std::vector<std::pair<void *, EFI_TPL>> calls;  // (context, TPL at the call)
};
// The list is global because a notify function gets only the event and its context, and the
// context is used here to tell events apart.
Notified gNotified;

// The TPL is read while the notification runs, so a test can tell that it ran at its event's level
// and not at the caller's. Current() supplies the boot services, since no machine is passed in.
VOID EFIAPI RecordNotify(EFI_EVENT, VOID *context) {
  gNotified.calls.push_back({context, sbsim::BootServices::Current().CurrentTpl()});
}

// Each test gets a machine of its own. The machine must stay declared before bs, whose initializer
// reads the machine's system table; members are initialized in declaration order.
class BootServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { gNotified = {}; }
  Machine machine;
  EFI_BOOT_SERVICES *bs = machine.systemTable()->BootServices;
  int a = 1, b = 2, c = 3;
};

TEST_F(BootServicesTest, InstallMultipleCreatesAHandleAndIsAllOrNothing) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&handle, &GuidA, &a, nullptr));
  ASSERT_NE(nullptr, handle);

  // GuidB is new, GuidA is already there: nothing of the call is installed.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->InstallMultipleProtocolInterfaces(&handle, &GuidB, &b, &GuidA, &c, nullptr));
  void *found = nullptr;
  // GuidB stood first in the refused list, so a service that installed pair by pair without
  // undoing would have left it on the handle. GuidA must still give &a and not the refused &c.
  EXPECT_EQ(EFI_UNSUPPORTED, bs->HandleProtocol(handle, &GuidB, &found));
  EXPECT_EQ(EFI_SUCCESS, bs->HandleProtocol(handle, &GuidA, &found));
  EXPECT_EQ(&a, found);

  EFI_HANDLE second = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&second, &GuidA, &b, nullptr));
  EXPECT_NE(handle, second);
  auto handles = machine.boot().Handles();
  ASSERT_EQ(2u, handles.size());
  // Handles are listed by rising number, in the order of their creation.
  EXPECT_LT(handles[0].number, handles[1].number);
}

TEST_F(BootServicesTest, UninstallMultipleRemovesAllOrRestores) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&handle, &GuidA, &a, &GuidB, &b, nullptr));
  // Wrong interface for GuidB: GuidA comes back.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->UninstallMultipleProtocolInterfaces(handle, &GuidA, &a, &GuidB, &c, nullptr));
  void *found = nullptr;
  EXPECT_EQ(EFI_SUCCESS, bs->LocateProtocol(&GuidA, nullptr, &found));
  EXPECT_EQ(EFI_SUCCESS, bs->UninstallMultipleProtocolInterfaces(handle, &GuidA, &a, &GuidB, &b, nullptr));
  // A handle lives only as long as it carries a protocol: removing the last one removes the handle
  // too.
  EXPECT_TRUE(machine.boot().Handles().empty());
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateProtocol(&GuidA, nullptr, &found));
  // The earlier successful lookup left &a here, so null shows that a failed lookup clears its
  // output.
  EXPECT_EQ(nullptr, found);
}

TEST_F(BootServicesTest, HandleProtocolRejectsBadArguments) {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&handle, &GuidA, &a, nullptr));
  void *found = nullptr;
  int notAHandle = 0;
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->HandleProtocol(&notAHandle, &GuidA, &found));
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->HandleProtocol(handle, &GuidA, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->HandleProtocol(handle, nullptr, &found));
}

TEST_F(BootServicesTest, ProtocolNotifySignalsEachInstallAndTheKeyYieldsItOnce) {
  EFI_EVENT event = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &a, &event));
  void *key = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->RegisterProtocolNotify(&GuidA, event, &key));

  EFI_HANDLE first = nullptr, second = nullptr;
  void *found = nullptr;
  // The key yields only installs that follow the registration, and there are none yet.
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateProtocol(&GuidA, key, &found));
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&first, &GuidA, &a, nullptr));
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&second, &GuidA, &b, nullptr));
  // The caller is at TPL_APPLICATION, below TPL_CALLBACK, so each notification has already run
  // when its install returns. The level is back at TPL_APPLICATION afterwards.
  ASSERT_EQ(2u, gNotified.calls.size());
  EXPECT_EQ(static_cast<EFI_TPL>(TPL_CALLBACK), gNotified.calls[0].second);
  EXPECT_EQ(static_cast<EFI_TPL>(TPL_APPLICATION), machine.boot().CurrentTpl());

  // Each lookup with the key uses up one new instance, in install order: &a, then &b, then
  // nothing. A lookup without the key uses up nothing.
  EXPECT_EQ(EFI_SUCCESS, bs->LocateProtocol(&GuidA, key, &found));
  EXPECT_EQ(&a, found);
  EXPECT_EQ(EFI_SUCCESS, bs->LocateProtocol(&GuidA, key, &found));
  EXPECT_EQ(&b, found);
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateProtocol(&GuidA, key, &found));
  // Without a key: the first instance in handle order.
  EXPECT_EQ(EFI_SUCCESS, bs->LocateProtocol(&GuidA, nullptr, &found));
  EXPECT_EQ(&a, found);

  // Closing the event also ends its registration: the third install leaves the call count at 2,
  // and the closed handle can no longer be signalled.
  ASSERT_EQ(EFI_SUCCESS, bs->CloseEvent(event));
  EFI_HANDLE third = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&third, &GuidA, &c, nullptr));
  EXPECT_EQ(2u, gNotified.calls.size());
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->SignalEvent(event));
}

TEST_F(BootServicesTest, NotificationsRunHighestFirstOnceTheTplDropsBelowTheirs) {
  EFI_EVENT callback = nullptr, notify = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &a, &callback));
  ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, &b, &notify));

  // An event runs only when the current TPL is strictly below its own. At TPL_NOTIFY even the
  // TPL_NOTIFY event has to wait, so both stay pending.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(static_cast<EFI_TPL>(TPL_APPLICATION), old);
  // The lower event is signalled first on purpose, so that running in signal order would give a
  // different result from running by level.
  bs->SignalEvent(callback);
  bs->SignalEvent(notify);
  EXPECT_TRUE(gNotified.calls.empty());
  // Both pending notifications run inside RestoreTPL, each at its own level, before it returns to
  // the caller.
  bs->RestoreTPL(old);
  ASSERT_EQ(2u, gNotified.calls.size());
  EXPECT_EQ(&b, gNotified.calls[0].first);
  EXPECT_EQ(static_cast<EFI_TPL>(TPL_NOTIFY), gNotified.calls[0].second);
  EXPECT_EQ(&a, gNotified.calls[1].first);
  EXPECT_EQ(static_cast<EFI_TPL>(TPL_CALLBACK), gNotified.calls[1].second);

  // Already below: runs at once.
  bs->SignalEvent(callback);
  EXPECT_EQ(3u, gNotified.calls.size());
}

TEST_F(BootServicesTest, TplHighLevelMasksInterrupts) {
  EXPECT_TRUE(machine.cpu().InterruptsEnabled());
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_FALSE(machine.cpu().InterruptsEnabled());
  bs->RestoreTPL(old);
  EXPECT_TRUE(machine.cpu().InterruptsEnabled());
}

TEST_F(BootServicesTest, CreateEventChecksItsArguments) {
  EFI_EVENT event = nullptr;
  // One case for each rule: a signal event needs a function, its TPL must lie above
  // TPL_APPLICATION and below TPL_HIGH_LEVEL, and the signal and wait types exclude each other.
  struct Case {
    uint32_t type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY function;
  } cases[] = {
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr},
      {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, RecordNotify},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, RecordNotify},
      {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, RecordNotify},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CreateEvent(c.type, c.tpl, c.function, nullptr, &event));
  }
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, nullptr));
  // A refused call must not leave an event behind.
  EXPECT_EQ(0u, machine.boot().OpenEvents());
}

// An event handle must be an open event: null, a pointer to anything else or a
// closed event is answered EFI_INVALID_PARAMETER and recorded as the caller's
// error, with the handle passed.
TEST_F(BootServicesTest, AnEventHandleThatIsNoOpenEventIsAGuestError) {
  // This handle was once valid, so refusing it takes a record of which events are open, not just a
  // null check.
  EFI_EVENT closed = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &closed));
  ASSERT_EQ(EFI_SUCCESS, bs->CloseEvent(closed));
  const struct {
    const char *name;
    EFI_EVENT event;
  } handles[] = {{"null", nullptr}, {"not an event", &a}, {"closed", closed}};
  const struct {
    const char *name;
    std::function<EFI_STATUS(EFI_EVENT)> call;
  } services[] = {
      {"SignalEvent", [&](EFI_EVENT event) { return bs->SignalEvent(event); }},
      {"CloseEvent", [&](EFI_EVENT event) { return bs->CloseEvent(event); }},
      {"RegisterProtocolNotify",
       [&](EFI_EVENT event) {
         void *key = nullptr;
         return bs->RegisterProtocolNotify(&GuidA, event, &key);
       }},
  };
  for (const auto &service : services) {
    for (const auto &handle : handles) {
      SCOPED_TRACE(std::string(service.name) + " with " + handle.name);
      // Faults of earlier combinations are cleared, so that the single entry checked below belongs
      // to this call.
      machine.recorder().faults.clear();
      EXPECT_EQ(EFI_INVALID_PARAMETER, service.call(handle.event));
      const auto &faults = machine.recorder().faults;
      ASSERT_EQ(1u, faults.size());
      EXPECT_EQ(sbsim::FaultKind::GuestError, faults[0].kind);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(handle.event), faults[0].address);
    }
  }
  EXPECT_TRUE(gNotified.calls.empty());
}

TEST_F(BootServicesTest, InjectedFaultsFailTheNthMatchingCallAndWriteNothing) {
  sbsim::FaultPlan &plan = machine.boot().Faults();
  // The rules count only matching calls: the second CreateEvent fails, the first and third
  // succeed, and two events end up open.
  plan.Add({.call = "CreateEvent", .nth = 2, .status = EFI_OUT_OF_RESOURCES});
  plan.Add({.call = "LocateProtocol", .protocol = sbsim::GuidText(GuidB), .every = true, .status = EFI_NOT_FOUND});
  // Without nth or every this rule fails just the first matching call, which is why the later
  // install of GuidB alone succeeds.
  plan.Add({.call = "InstallMultipleProtocolInterfaces", .protocol = sbsim::GuidText(GuidB), .status = EFI_OUT_OF_RESOURCES});
  EFI_EVENT event = nullptr, second = nullptr, third = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &event));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &second));
  EXPECT_EQ(nullptr, second);
  EXPECT_EQ(EFI_SUCCESS, bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, &third));
  EXPECT_EQ(2u, machine.boot().OpenEvents());

  // A multiple install naming the protocol fails whole; one that names it not is served.
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, bs->InstallMultipleProtocolInterfaces(&handle, &GuidA, &a, &GuidB, &b, nullptr));
  EXPECT_EQ(nullptr, handle);
  EXPECT_TRUE(machine.boot().Handles().empty());
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&handle, &GuidA, &a, nullptr));
  // Reset to null so that GuidB gets a new handle instead of joining GuidA's.
  handle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&handle, &GuidB, &b, nullptr));

  // Every lookup of B fails from the first on, clearing its output as a lookup that finds nothing does.
  void *found = &a;
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateProtocol(&GuidB, nullptr, &found));
  EXPECT_EQ(nullptr, found);
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateProtocol(&GuidB, nullptr, &found));
  EXPECT_EQ(EFI_SUCCESS, bs->LocateProtocol(&GuidA, nullptr, &found));

  const sbsim::Recorder &recorder = machine.recorder();
  // In order: one CreateEvent, one install and two lookups of GuidB. Each entry's call is an index
  // into bootServiceCalls, which links the injected failure to the call that received it.
  ASSERT_EQ(4u, recorder.injectedFaults.size());
  const sbsim::BootServiceCall &failed = recorder.bootServiceCalls.at(recorder.injectedFaults[0].call);
  EXPECT_EQ("CreateEvent", failed.service);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, failed.status);
  EXPECT_EQ("CreateEvent #2", recorder.injectedFaults[0].rule);
  EXPECT_EQ("LocateProtocol", recorder.bootServiceCalls.at(recorder.injectedFaults[3].call).service);
}

// PciRoot(0x0)/Pci(0x14,0x0) as bytes, optionally followed by USB(0x3,0x0).
std::vector<uint8_t> PciPath(uint8_t device, bool withUsb) {
  std::vector<uint8_t> bytes = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
                                0x01, 0x01, 6,  0, 0x00, device};
  if (withUsb) {
    bytes.insert(bytes.end(), {0x03, 0x05, 6, 0, 0x03, 0x00});
  }
  // The end node closes the path in both forms, so the USB node has to go in before it.
  bytes.insert(bytes.end(), {0x7F, 0xFF, 4, 0});
  return bytes;
}

TEST_F(BootServicesTest, LocateDevicePathFindsTheLongestMatchAndAdvancesThePath) {
  EFI_GUID pciIo = {0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};
  std::vector<uint8_t> root = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0};
  std::vector<uint8_t> controller = PciPath(0x14, false);
  std::vector<uint8_t> other = PciPath(0x15, false);
  EFI_HANDLE rootHandle = nullptr, controllerHandle = nullptr, otherHandle = nullptr;
  // All three handles carry pciIo beside their device path, because LocateDevicePath considers
  // only handles that have the protocol asked for.
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&rootHandle, &DevicePathGuid, root.data(), &pciIo, &a,
                                                               nullptr));
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&controllerHandle, &DevicePathGuid, controller.data(),
                                                               &pciIo, &b, nullptr));
  ASSERT_EQ(EFI_SUCCESS, bs->InstallMultipleProtocolInterfaces(&otherHandle, &DevicePathGuid, other.data(), &pciIo,
                                                               &c, nullptr));
  // The same device path again is refused.
  EFI_HANDLE duplicate = nullptr;
  // The copy has the same bytes at another address, so the refusal must rest on the path's content
  // and not on its pointer.
  std::vector<uint8_t> copy = controller;
  EXPECT_EQ(EFI_ALREADY_STARTED, bs->InstallMultipleProtocolInterfaces(&duplicate, &DevicePathGuid, copy.data(), nullptr));

  std::vector<uint8_t> below = PciPath(0x14, true);
  auto *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(below.data());
  EFI_HANDLE found = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->LocateDevicePath(&pciIo, &path, &found));
  EXPECT_EQ(controllerHandle, found);
  // The matched part is skipped: 12 bytes of root node and 6 bytes of PCI node make 18.
  EXPECT_EQ(below.data() + 18, reinterpret_cast<uint8_t *>(path));  // at the USB node

  // No handle has device 0x16, so only the root node matches and the shorter path wins.
  std::vector<uint8_t> elsewhere = PciPath(0x16, true);
  path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(elsewhere.data());
  ASSERT_EQ(EFI_SUCCESS, bs->LocateDevicePath(&pciIo, &path, &found));
  EXPECT_EQ(rootHandle, found);

  // GuidB is on no handle, so nothing can match whatever the path holds.
  EXPECT_EQ(EFI_NOT_FOUND, bs->LocateDevicePath(&GuidB, &path, &found));
  EFI_DEVICE_PATH_PROTOCOL *null = nullptr;
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->LocateDevicePath(&pciIo, &null, &found));
}

TEST_F(BootServicesTest, PoolTracksEveryAllocationAndRecordsBadFrees) {
  void *first = nullptr, *second = nullptr;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 32, &first));
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiRuntimeServicesData, 8, &second));
  EXPECT_EQ(2u, machine.pool().Live().size());
  // 32 + 8 bytes: the pool counts the sizes asked for, without overhead.
  EXPECT_EQ(40u, machine.pool().LiveBytes());
  EXPECT_EQ(EfiRuntimeServicesData, machine.pool().Live().at(second).type);
  EXPECT_EQ(EFI_SUCCESS, bs->FreePool(first));
  // The second free of the same block is refused, counted as a bad free and recorded as a fault;
  // the other block stays live.
  EXPECT_EQ(EFI_INVALID_PARAMETER, bs->FreePool(first));
  EXPECT_EQ(1u, machine.pool().BadFrees());
  ASSERT_EQ(1u, machine.recorder().faults.size());
  EXPECT_NE(std::string::npos, machine.recorder().faults[0].text.find("bad free"));

  // The rule starts counting when it is added: the two allocations above do not count, so the next
  // one succeeds and the one after it fails.
  machine.boot().Faults().Add({.call = "AllocatePool", .nth = 2, .status = EFI_OUT_OF_RESOURCES});
  void *third = nullptr;
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 4, &third));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, bs->AllocatePool(EfiBootServicesData, 4, &third));
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 4, &third));
}

// Resident memory of the process, in bytes.
size_t ResidentBytes() {
  size_t pages = 0, resident = 0;
  FILE *statm = std::fopen("/proc/self/statm", "r");
  // The first two numbers in statm are the total and the resident size, both in pages; a page is
  // taken as 4096 bytes below.
  EXPECT_EQ(2, std::fscanf(statm, "%zu %zu", &pages, &resident));
  std::fclose(statm);
  return resident * 4096;
}

// An allocation that does not fit what is left of the machine's memory fails
// as firmware's does, and takes nothing of the host: nothing is committed for it.
TEST(BootServicesMemory, AnAllocationLargerThanTheMachinesMemoryFailsAndTakesNothing) {
  sbsim::MachineOptions options;
  options.memoryBytes = 16u << 20;
  Machine small(options);
  EFI_BOOT_SERVICES *bs = small.systemTable()->BootServices;
  void *block = nullptr;
  // 15 of 16 MiB are taken, so 2 MiB cannot fit. The 64 bytes after that still do, which shows
  // that the failed request used up nothing.
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 15u << 20, &block));
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, bs->AllocatePool(EfiBootServicesData, 2u << 20, &block));
  EXPECT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 64, &block));

  Machine machine;
  // From here on bs is the second machine's table, which has the default memory size.
  bs = machine.systemTable()->BootServices;
  ASSERT_EQ(EFI_SUCCESS, bs->AllocatePool(EfiBootServicesData, 64, &block));
  size_t before = ResidentBytes();
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, bs->AllocatePool(EfiBootServicesData, 0xF0000000, &block));
  // The request is for 3.75 GiB. The 4 MiB margin leaves room for the process's own small growth,
  // yet is far below what committing the block would add.
  EXPECT_LT(ResidentBytes(), before + (4u << 20));
  EXPECT_EQ(64u, machine.pool().LiveBytes());
}

TEST_F(BootServicesTest, AMemberTheMachineLacksAnswersUnsupportedAndIsRecorded) {
  EXPECT_EQ(EFI_UNSUPPORTED, bs->SetWatchdogTimer(0, 0, 0, nullptr));
  ASSERT_EQ(1u, machine.recorder().faults.size());
  // In the 64-bit table SetWatchdogTimer lies at offset 0x100: a 24-byte header and 29 pointers of
  // 8 bytes come before it. The fault text must contain that offset.
  EXPECT_NE(std::string::npos, machine.recorder().faults[0].text.find("0x100"));
}

}  // namespace
