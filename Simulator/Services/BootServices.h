// UEFI boot services with the semantics of the UEFI specification: a handle
// database in creation order, protocol installation and its errors,
// registration keys for protocol notification, events with notification at task
// priority levels, device-path matching, and tracked pool. The EFI_BOOT_SERVICES
// table that the image calls forwards to the BootServices of its machine; host
// code (the board, the sibling protocols, tests) uses the same operations through
// the methods below.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Core/Clock.h"
#include "Core/Pool.h"
#include "Core/Recorder.h"
#include "Services/FaultPlan.h"
#include "Services/GuestMemory.h"
#include "Services/LoadedImage.h"
#include <Uefi.h>

namespace sbsim {


struct ProtocolInstance {
  EFI_GUID guid;
  void *interface;
};

struct HandleInfo {
  uint64_t number;  // creation order, from 1
  std::vector<ProtocolInstance> protocols;
};

class BootServices {
 public:
  // cpu: its interrupt flag is cleared while the TPL is TPL_HIGH_LEVEL, as firmware does.
  // memory: through which the table's entries read and write what the image hands them.
  BootServices(Recorder &recorder, Clock &clock, Pool &pool, class Cpu &cpu, GuestMemory &memory);
  ~BootServices();
  BootServices(const BootServices &) = delete;
  BootServices &operator=(const BootServices &) = delete;

  EFI_BOOT_SERVICES *Table() { return &table_; }
  // The failures the board injects into the image's calls.
  FaultPlan &Faults() { return faults_; }
  Pool &PoolMemory() { return pool_; }
  GuestMemory &Memory() { return memory_; }

  // The calling thread's boot services, the ones the table forwards to.
  static BootServices &Current();
  static BootServices *CurrentOrNull();
  static void MakeCurrent(BootServices *services);

  // ---- the services ----
  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);
  EFI_STATUS CreateEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY function, void *context,
                         EFI_EVENT *event);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol, void *interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface);
  EFI_STATUS InstallMultiple(EFI_HANDLE *handle, const std::vector<ProtocolInstance> &pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, const std::vector<ProtocolInstance> &pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration);
  EFI_STATUS LocateProtocol(const EFI_GUID *protocol, void *registration, void **interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **devicePath, EFI_HANDLE *device);
  void Stall(uint64_t microseconds);
  // Pool through the table: recorded with the caller (a return address in the image).
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, size_t size, void **buffer, uint64_t caller);
  // How many of the image's frames an allocation records.
  static constexpr size_t kCallerFrames = 6;
  // Adds the image's frames (LoadedImage::CallerFramesFrom) to the allocation
  // just recorded. The entry the image called hands how it was called
  // (SBSIM_IMAGE_CALL_FRAME), so that the walk starts at the image's frames
  // instead of unwinding host ones.
  void AddCallerFrames(const ImageCallFrame &from) {
    if (const LoadedImage *image = memory_.Image()) {
      recorder_.poolChanges.back().frames = image->CallerFramesFrom(kCallerFrames, from);
    }
  }
  EFI_STATUS FreePool(void *buffer, uint64_t caller);

  // ---- the call log (Recorder::bootServiceCalls) ----
  // Records a call of the table by the image as it starts; EndCall adds what it
  // handed back and its status as it returns. highestTpl: the highest TPL the
  // service may be called at (pool, event and protocol services: TPL_NOTIFY).
  static constexpr EFI_TPL kAnyTpl = ~EFI_TPL{0};
  size_t BeginCall(std::string service, std::vector<CallArgument> args, uint64_t caller, EFI_TPL highestTpl = kAnyTpl);
  EFI_STATUS EndCall(size_t call, EFI_STATUS status, std::vector<CallArgument> outputs = {});
  void EndCall(size_t call, std::nullopt_t, std::vector<CallArgument> outputs = {});
  // Puts the call just begun to the fault plan: when a rule fails it, the call
  // ends with the rule's status (recorded as injected there), *cleared (the
  // output the service's own failure clears) is set to null, and the status is
  // returned for the entry to return at once.
  std::optional<EFI_STATUS> Inject(size_t call, void **cleared = nullptr);
  // The same for a sibling protocol's member (an index into
  // Recorder::siblingCalls): the rule that fails it, or null.
  const FaultRule *InjectSibling(size_t siblingCall);
  // A handle or event argument with its number ("handle 3", "event 1").
  CallArgument HandleArgument(std::string name, EFI_HANDLE handle) const;
  CallArgument EventArgument(std::string name, EFI_EVENT event) const;
  // Lets a stall's time pass through wait instead of the clock alone (the
  // machine's watchdog sees it then).
  void OnStall(std::function<void(TimeNs)> wait) { wait_ = std::move(wait); }
  // Runs at the start of every call of the table by the image, before it is
  // recorded: the machine ends a call there that is past a limit of its run.
  void OnCall(std::function<void()> check) { callCheck_ = std::move(check); }
  // Ends the current call into the image, when notifications nest deeper than
  // kMaxNotificationDepth (one that signals itself again after lowering the
  // TPL would nest without end).
  void OnRunaway(std::function<void()> stop) { stop_ = std::move(stop); }
  static constexpr int kMaxNotificationDepth = 16;

  // ---- views for host code ----
  EFI_TPL CurrentTpl() const { return tpl_; }
  size_t OpenEvents() const { return events_.size(); }
  std::vector<HandleInfo> Handles() const;
  std::optional<uint64_t> HandleNumber(EFI_HANDLE handle) const;
  // The first interface of the protocol in handle order, or null.
  void *Find(const EFI_GUID &protocol) const;
  // The same, passing over installations of interface.
  void *FindOtherThan(const EFI_GUID &protocol, const void *interface) const;
  // Resets the TPL to TPL_APPLICATION, dropping pending notifications: used when
  // a call into the image was stopped part-way.
  void AbandonCall();
  void RecordStrayCall(size_t tableOffset);
  void RecordGuestError(const std::string &text, std::optional<uint64_t> address = std::nullopt);
  // Tells whether an address lies in the code of an image that was unloaded:
  // a notification function there is recorded as a fault and not called.
  void SetUnloadedCodeCheck(std::function<bool(const void *)> check) { unloadedCode_ = std::move(check); }
  // Records a guest error when the image calls service above the highest TPL it may be called at.
  void CheckTpl(const std::string &service, EFI_TPL highest);

 private:
  struct Handle {
    uint64_t number;
    std::vector<ProtocolInstance> protocols;
  };
  struct Event {
    uint64_t number;
    uint32_t type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY function;
    void *context;
    bool pending = false;
    uint64_t signalOrder = 0;
  };
  struct Registration {
    EFI_GUID protocol;
    Event *event;
    std::deque<Handle *> fresh;  // handles that got the protocol since the last LocateProtocol
  };

  static bool Carries(const Handle &handle, const EFI_GUID &protocol);
  // except: an interface to pass over, or null for none.
  const ProtocolInstance *FindInstance(const EFI_GUID &protocol, const void *const *except = nullptr) const;
  Handle *FindHandle(EFI_HANDLE handle) const;
  Event *FindEvent(EFI_EVENT event) const;
  Event *CallersEvent(EFI_EVENT event, const char *service);
  void NotifyInstalled(Handle *handle, const EFI_GUID &protocol);
  void DispatchAbove(EFI_TPL level);
  void DestroyIfEmpty(Handle *handle);
  std::string PathBytes(const void *path) const;
  std::optional<size_t> MatchLength(Handle *handle, const std::string &path) const;
  void SetTpl(EFI_TPL tpl);
  void RecordEvent(EventAction action, const Event &event);

  Recorder &recorder_;
  Clock &clock_;
  Pool &pool_;
  class Cpu &cpu_;
  FaultPlan faults_;
  GuestMemory &memory_;
  EFI_BOOT_SERVICES table_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  uint64_t nextHandleNumber_ = 1;
  uint64_t nextSignalOrder_ = 1;
  uint64_t nextEventNumber_ = 1;
  std::vector<size_t> openCalls_;  // the image's calls that have not returned, innermost last
  std::vector<std::unique_ptr<Handle>> handles_;  // creation order
  std::unordered_map<const void *, Handle *> handleIndex_;  // the same, by address
  std::map<const void *, std::unique_ptr<Event>> events_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  std::function<bool(const void *)> unloadedCode_;
  std::function<void(TimeNs)> wait_;
  std::function<void()> callCheck_;
  std::function<void()> stop_;
  int notificationDepth_ = 0;
  // The bytes of every device path installed, so that InstallMultiple refuses a
  // second handle with the same path at the cost of one look-up.
  std::multiset<std::string> installedPaths_;
};

std::string GuidText(const EFI_GUID &guid);
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b);

}  // namespace sbsim
