// The boot services: the table's entries, the handle database, events, TPLs, pool and the call log.
#include "Services/BootServices.h"
#include "HostImage/GuestEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Services/BootServiceNames.h"
#include "Core/Cpu.h"
#include "Core/HexText.h"
#include "HostImage/GuestFaults.h"

namespace sbsim {
namespace {

// The table's functions receive no object pointer, so they find their BootServices here.
// MakeCurrent must have set it on this thread before the image calls through the table, because
// Current dereferences it unchecked.
thread_local BootServices *gCurrent = nullptr;

// ---- table entries: each forwards to the calling thread's BootServices and
// records the call, its arguments and what it returned ----

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// A macro and not a function: __builtin_return_address(0) has to be evaluated in the table entry
// itself, where it is the address in the caller. Inside a helper it would be an address in the
// entry.
#define SBSIM_CALLER() GuestCallSite::Take(reinterpret_cast<uint64_t>(__builtin_return_address(0)))

// Shows the frame the entries share: BeginCall logs the arguments and the TPL at entry, the
// service runs, and EndCall adds outputs and the end time. There is no Inject step, since the
// function returns a TPL and has no status to replace.
SBSIM_GUEST_ENTRY EFI_TPL EFIAPI RaiseTplEntry(EFI_TPL newTpl) {
  BootServices &services = BootServices::Current();
  size_t call = services.BeginCall("RaiseTPL", {TplArgument("NewTpl", newTpl)}, SBSIM_CALLER());
  EFI_TPL old = services.RaiseTpl(newTpl);
  services.EndCall(call, std::nullopt, {TplArgument("returned", old)});
  return old;
}
SBSIM_GUEST_ENTRY VOID EFIAPI RestoreTplEntry(EFI_TPL oldTpl) {
  BootServices &services = BootServices::Current();
  size_t call = services.BeginCall("RestoreTPL", {TplArgument("OldTpl", oldTpl)}, SBSIM_CALLER());
  // Pending notifications run inside this call. Service calls they make are logged after this one
  // and end before it, and its end time includes them.
  services.RestoreTpl(oldTpl);
  services.EndCall(call, std::nullopt);
}

// A GUID the image names, read through the guest accessor: its value when the
// image may read it.
struct GuestGuid {
  const EFI_GUID *address;
  std::optional<EFI_GUID> value;

  // The GUID is read once, here, and the copy is used from then on for the log, for fault matching
  // and for the service itself.
  GuestGuid(const GuestMemory &memory, const EFI_GUID *at) : address(at), value(memory.Peek(at)) {}
  // Null stays null, for the service to refuse as it does.
  const EFI_GUID *Local() const { return value ? &*value : nullptr; }
  // Not null, and not readable: the call fails with its error recorded.
  bool Refused(GuestMemory &memory, const char *service, const char *argument) const {
    // A null pointer is not refused at this point: Local passes it on as null, and the service
    // answers EFI_INVALID_PARAMETER.
    if (address == nullptr || value) {
      return false;
    }
    memory.Refuse(service, argument, address, sizeof(EFI_GUID), false);
    return true;
  }
  CallArgument Argument(std::string name) const { return GuidArgument(std::move(name), address, value); }
};

// An out-parameter of the image: null stays null, for the service to refuse;
// one the image may not write fails the call with its error recorded.
bool OutRefused(GuestMemory &memory, const char *service, const char *argument, const void *out, size_t size) {
  return out != nullptr && !memory.CheckWrite(service, argument, out, size);
}

// The order of steps is the pattern for the entries that return a status: log the call, check the
// image's pointers, let a fault rule answer, run the service on local variables, then copy results
// out. The service thus works on host variables and touches the image's output only after the
// check.
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI AllocatePoolEntry(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  BootServices &services = BootServices::Current();
  // Taken once and given to both the call log and the pool record, so that the two name the same
  // call site.
  uint64_t caller = SBSIM_CALLER();
  size_t call = services.BeginCall(
      "AllocatePool", {{"PoolType", type, MemoryTypeName(type)}, {"Size", size, ""}}, caller, TPL_NOTIFY);
  // Checked ahead of Inject, so a call with a bad pointer is reported as the image's error and no
  // fault rule is consulted for it.
  if (OutRefused(services.Memory(), "AllocatePool", "Buffer", buffer, sizeof *buffer)) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  // Inject has already ended the call in the log when it returns a status, so the entry must
  // return at once and not call EndCall again.
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  void *block = nullptr;
  EFI_STATUS status = services.AllocatePool(type, size, buffer != nullptr ? &block : nullptr, caller);
  std::vector<CallArgument> outputs;
  if (status == EFI_SUCCESS) {
    services.AddCallerFrames(SBSIM_IMAGE_CALL_FRAME());
    // Success has to imply that buffer is not null, as null was passed on to the service. memcpy
    // stores the pointer without asking for an aligned destination.
    std::memcpy(buffer, &block, sizeof block);
    outputs.push_back(PointerArgument("Buffer", block));
  }
  return services.EndCall(call, status, std::move(outputs));
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI FreePoolEntry(VOID *buffer) {
  BootServices &services = BootServices::Current();
  uint64_t caller = SBSIM_CALLER();
  size_t call = services.BeginCall("FreePool", {PointerArgument("Buffer", buffer)}, caller, TPL_NOTIFY);
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  return services.EndCall(call, services.FreePool(buffer, caller));
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI CreateEventEntry(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function, VOID *context,
                                   EFI_EVENT *event) {
  BootServices &services = BootServices::Current();
  size_t call = services.BeginCall("CreateEvent",
                                   {{"Type", type, EventTypeText(type)},
                                    TplArgument("NotifyTpl", tpl),
                                    PointerArgument("NotifyFunction", reinterpret_cast<const void *>(function)),
                                    PointerArgument("NotifyContext", context)},
                                   SBSIM_CALLER(), TPL_NOTIFY);
  if (OutRefused(services.Memory(), "CreateEvent", "Event", event, sizeof *event)) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  // A notification function is called as the event is signalled: it must be code.
  bool notifies = (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  // Applies only to types that notify; for other types the function pointer is stored but not
  // called. A null function passes here, and CreateEvent then refuses it.
  if (notifies && function != nullptr && !services.Memory().MayRun(reinterpret_cast<const void *>(function))) {
    services.RecordGuestError("CreateEvent with NotifyFunction at " + Hex(reinterpret_cast<uintptr_t>(function)) +
                              ", which is not the start of code the image may run",
                              reinterpret_cast<uintptr_t>(function));
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  EFI_EVENT made = nullptr;
  EFI_STATUS status = services.CreateEvent(type, tpl, function, context, event != nullptr ? &made : nullptr);
  std::vector<CallArgument> outputs;
  if (status == EFI_SUCCESS) {
    std::memcpy(event, &made, sizeof made);
    // The argument is built after creation because the event's number is looked up in the event
    // table, where it now has an entry.
    outputs.push_back(services.EventArgument("Event", made));
  }
  return services.EndCall(call, status, std::move(outputs));
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI SignalEventEntry(EFI_EVENT event) {
  BootServices &services = BootServices::Current();
  size_t call = services.BeginCall("SignalEvent", {services.EventArgument("Event", event)}, SBSIM_CALLER());
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  return services.EndCall(call, services.SignalEvent(event));
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI CloseEventEntry(EFI_EVENT event) {
  BootServices &services = BootServices::Current();
  // The event argument is resolved before the close. Afterwards the table no longer knows the
  // event, and the log would show an address without a number.
  size_t call = services.BeginCall("CloseEvent", {services.EventArgument("Event", event)}, SBSIM_CALLER(), TPL_NOTIFY);
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  return services.EndCall(call, services.CloseEvent(event));
}

// A device-path interface the image installs is walked through the accessor
// first, so that the handle database never meets a path it cannot read.
bool PathRefused(BootServices &services, const char *service, const std::optional<EFI_GUID> &guid, const void *interface) {
  // An absent GUID gives false, leaving a null protocol pointer to the service. For the
  // device-path GUID the walk has to succeed before the interface may enter the database.
  return guid && SameGuid(*guid, kDevicePathGuid) && !services.Memory().DevicePath(service, "Interface", interface);
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI InstallProtocolInterfaceEntry(EFI_HANDLE *handle, EFI_GUID *protocol, EFI_INTERFACE_TYPE type,
                                                VOID *interface) {
  BootServices &services = BootServices::Current();
  GuestMemory &memory = services.Memory();
  const char *service = "InstallProtocolInterface";
  // Read before BeginCall so that the log shows the handle as it came in. An empty result is
  // treated like a null handle, which asks for a new one.
  std::optional<EFI_HANDLE> given = memory.Peek(handle);
  GuestGuid guid(memory, protocol);
  size_t call = services.BeginCall(service,
                                   {services.HandleArgument("Handle", given.value_or(nullptr)),
                                    guid.Argument("Protocol"),
                                    {"InterfaceType", static_cast<uint64_t>(type),
                                     type == EFI_NATIVE_INTERFACE ? "EFI_NATIVE_INTERFACE" : ""},
                                    PointerArgument("Interface", interface)},
                                   SBSIM_CALLER(), TPL_NOTIFY);
  // The checks short-circuit, so a call with several bad arguments has only the first of them
  // recorded.
  if (OutRefused(memory, service, "Handle", handle, sizeof *handle) || guid.Refused(memory, service, "Protocol") ||
      PathRefused(services, service, guid.value, interface)) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  // Tested after Inject, so a matching fault rule decides the status even when the interface type
  // is wrong.
  if (type != EFI_NATIVE_INTERFACE) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  EFI_HANDLE local = given.value_or(nullptr);
  // The service creates or reuses the handle in local. The image's variable changes only on
  // success, so a failed install leaves it as it was.
  EFI_STATUS status = services.InstallProtocolInterface(handle != nullptr ? &local : nullptr, guid.Local(), interface);
  std::vector<CallArgument> outputs;
  if (status == EFI_SUCCESS) {
    std::memcpy(handle, &local, sizeof local);
    outputs.push_back(services.HandleArgument("Handle", local));
  }
  return services.EndCall(call, status, std::move(outputs));
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI UninstallProtocolInterfaceEntry(EFI_HANDLE handle, EFI_GUID *protocol, VOID *interface) {
  BootServices &services = BootServices::Current();
  GuestGuid guid(services.Memory(), protocol);
  size_t call = services.BeginCall("UninstallProtocolInterface",
                                   {services.HandleArgument("Handle", handle), guid.Argument("Protocol"),
                                    PointerArgument("Interface", interface)},
                                   SBSIM_CALLER(), TPL_NOTIFY);
  // No output pointer is checked because the service has none; handle and interface are compared
  // as addresses and the handle is looked up, not dereferenced.
  if (guid.Refused(services.Memory(), "UninstallProtocolInterface", "Protocol")) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  return services.EndCall(call, services.UninstallProtocolInterface(handle, guid.Local(), interface));
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI HandleProtocolEntry(EFI_HANDLE handle, EFI_GUID *protocol, VOID **interface) {
  BootServices &services = BootServices::Current();
  GuestGuid guid(services.Memory(), protocol);
  size_t call = services.BeginCall("HandleProtocol", {services.HandleArgument("Handle", handle), guid.Argument("Protocol")},
                                   SBSIM_CALLER(), TPL_NOTIFY);
  if (guid.Refused(services.Memory(), "HandleProtocol", "Protocol") ||
      OutRefused(services.Memory(), "HandleProtocol", "Interface", interface, sizeof *interface)) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  // Passes interface so that an injected failure also sets the image's pointer to null. The check
  // above has to come first, as Inject writes through the pointer.
  if (std::optional<EFI_STATUS> failed = services.Inject(call, interface)) return *failed;
  void *found = nullptr;
  EFI_STATUS status = services.HandleProtocol(handle, guid.Local(), interface != nullptr ? &found : nullptr);
  std::vector<CallArgument> outputs;
  // EFI_UNSUPPORTED writes too: found is then null, and the image must not be left with an old
  // pointer. After EFI_INVALID_PARAMETER its variable is untouched.
  if (interface != nullptr && (status == EFI_SUCCESS || status == EFI_UNSUPPORTED)) {
    std::memcpy(interface, &found, sizeof found);
  }
  if (status == EFI_SUCCESS) {
    outputs.push_back(PointerArgument("Interface", found));
  }
  return services.EndCall(call, status, std::move(outputs));
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI RegisterProtocolNotifyEntry(EFI_GUID *protocol, EFI_EVENT event, VOID **registration) {
  BootServices &services = BootServices::Current();
  GuestGuid guid(services.Memory(), protocol);
  size_t call = services.BeginCall("RegisterProtocolNotify",
                                   {guid.Argument("Protocol"), services.EventArgument("Event", event)}, SBSIM_CALLER(), TPL_NOTIFY);
  if (guid.Refused(services.Memory(), "RegisterProtocolNotify", "Protocol") ||
      OutRefused(services.Memory(), "RegisterProtocolNotify", "Registration", registration, sizeof *registration)) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  void *key = nullptr;
  EFI_STATUS status =
      services.RegisterProtocolNotify(guid.Local(), event, registration != nullptr ? &key : nullptr);
  std::vector<CallArgument> outputs;
  if (status == EFI_SUCCESS) {
    // The key is the address of the registration record. The image treats it as opaque and hands
    // it back to LocateProtocol.
    std::memcpy(registration, &key, sizeof key);
    outputs.push_back(PointerArgument("Registration", key));
  }
  return services.EndCall(call, status, std::move(outputs));
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI LocateDevicePathEntry(EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device) {
  BootServices &services = BootServices::Current();
  GuestMemory &memory = services.Memory();
  const char *service = "LocateDevicePath";
  GuestGuid guid(memory, protocol);
  std::optional<EFI_DEVICE_PATH_PROTOCOL *> given = memory.Peek(path);
  size_t call = services.BeginCall(
      service, {guid.Argument("Protocol"), PointerArgument("DevicePath", given.value_or(nullptr))}, SBSIM_CALLER(), TPL_NOTIFY);
  // DevicePath is read and written: it moves past the part matched.
  if (guid.Refused(memory, service, "Protocol") || OutRefused(memory, service, "DevicePath", path, sizeof *path) ||
      OutRefused(memory, service, "Device", device, sizeof *device)) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  // Starts as the image's own path pointer. The service moves it past the matched nodes, and it is
  // copied back only on success.
  EFI_DEVICE_PATH_PROTOCOL *remaining = given.value_or(nullptr);
  EFI_HANDLE found = nullptr;
  EFI_STATUS status = services.LocateDevicePath(guid.Local(), path != nullptr ? &remaining : nullptr,
                                                device != nullptr ? &found : nullptr);
  std::vector<CallArgument> outputs;
  if (status == EFI_SUCCESS) {
    std::memcpy(path, &remaining, sizeof remaining);
    std::memcpy(device, &found, sizeof found);
    outputs.push_back(services.HandleArgument("Device", found));
  }
  return services.EndCall(call, status, std::move(outputs));
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI StallEntry(UINTN microseconds) {
  BootServices &services = BootServices::Current();
  size_t call = services.BeginCall("Stall", {{"Microseconds", microseconds, ""}}, SBSIM_CALLER());
  // An injected failure returns before the wait, so this call then lets no virtual time pass.
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  services.Stall(microseconds);
  return services.EndCall(call, EFI_SUCCESS);
}
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI LocateProtocolEntry(EFI_GUID *protocol, VOID *registration, VOID **interface) {
  BootServices &services = BootServices::Current();
  GuestGuid guid(services.Memory(), protocol);
  size_t call = services.BeginCall(
      "LocateProtocol", {guid.Argument("Protocol"), PointerArgument("Registration", registration)}, SBSIM_CALLER(), TPL_NOTIFY);
  if (guid.Refused(services.Memory(), "LocateProtocol", "Protocol") ||
      OutRefused(services.Memory(), "LocateProtocol", "Interface", interface, sizeof *interface)) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  if (std::optional<EFI_STATUS> failed = services.Inject(call, interface)) return *failed;
  void *found = nullptr;
  EFI_STATUS status =
      services.LocateProtocol(guid.Local(), registration, interface != nullptr ? &found : nullptr);
  std::vector<CallArgument> outputs;
  // The service clears its output before searching, so EFI_NOT_FOUND stores null in the image's
  // variable. Only the argument errors leave the variable alone.
  if (interface != nullptr && status != EFI_INVALID_PARAMETER) {
    std::memcpy(interface, &found, sizeof found);
  }
  if (status == EFI_SUCCESS) {
    outputs.push_back(PointerArgument("Interface", found));
  }
  return services.EndCall(call, status, std::move(outputs));
}

// The variable part of the multiple-interface services: (GUID, interface) pairs
// closed by a null GUID. Each GUID is read through the accessor; a list that
// names one the image may not read, or that has no end within kMaxPairs pairs,
// is refused.
constexpr size_t kMaxPairs = 64;

// The two lists run in parallel, one address for each pair. When a GUID could not be read,
// addresses has one entry more than pairs; PairArguments and PairsRefused tell the two kinds of
// refusal apart by that difference.
struct GuestPairs {
  std::vector<ProtocolInstance> pairs;
  std::vector<const EFI_GUID *> addresses;
  bool refused = false;
};

// Takes the list by reference, so the caller's VA_LIST is the one that advances. The caller keeps
// the duty of VA_START and VA_END.
GuestPairs ReadPairs(const GuestMemory &memory, VA_LIST &args) {
  GuestPairs read;
  for (;;) {
    EFI_GUID *guid = VA_ARG(args, EFI_GUID *);
    if (guid == nullptr) {
      // The null GUID ends the list without an interface after it. If it comes first, the result
      // is an empty list that is not refused.
      return read;
    }
    void *interface = VA_ARG(args, void *);
    std::optional<EFI_GUID> value = memory.Peek(guid);
    // The limit is tested when a further GUID arrives: 64 pairs and then null are accepted, while
    // a 65th GUID refuses the list.
    if (!value || read.pairs.size() == kMaxPairs) {
      read.refused = true;
      if (!value) {
        // The unreadable address is kept without a pair, so that the log and the recorded error
        // can name it. A list that is merely too long adds nothing here.
        read.addresses.push_back(guid);
      }
      return read;
    }
    read.pairs.push_back({*value, interface});
    read.addresses.push_back(guid);
  }
}

std::vector<CallArgument> PairArguments(CallArgument handle, const GuestPairs &read) {
  std::vector<CallArgument> arguments{std::move(handle)};
  for (size_t index = 0; index < read.addresses.size(); index++) {
    // With two good pairs and an unreadable third GUID, addresses has 3 entries and pairs 2.
    // Indexes 0 and 1 give a GUID and an interface, and index 2 gives a GUID marked unreadable.
    if (index < read.pairs.size()) {
      arguments.push_back(GuidArgument("Protocol", read.addresses[index], read.pairs[index].guid));
      arguments.push_back(PointerArgument("Interface", read.pairs[index].interface));
    } else {
      arguments.push_back(GuidArgument("Protocol", read.addresses[index], std::nullopt));
    }
  }
  return arguments;
}

// Records why a list of pairs was refused; true when it was.
bool PairsRefused(BootServices &services, const char *service, const GuestPairs &read) {
  // A list that was read in full still needs its device paths walked; the first one that fails
  // refuses the whole call before anything is installed.
  if (!read.refused) {
    for (const ProtocolInstance &pair : read.pairs) {
      if (PathRefused(services, service, pair.guid, pair.interface)) {
        return true;
      }
    }
    return false;
  }
  if (read.addresses.size() > read.pairs.size()) {
    services.Memory().Refuse(service, "Protocol", read.addresses.back(), sizeof(EFI_GUID), false);
  } else {
    services.RecordGuestError(std::string(service) + " with more than " + std::to_string(kMaxPairs) +
                              " pairs and no null GUID to end them");
  }
  return true;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI InstallMultipleEntry(EFI_HANDLE *handle, ...) {
  BootServices &services = BootServices::Current();
  GuestMemory &memory = services.Memory();
  const char *service = "InstallMultipleProtocolInterfaces";
  VA_LIST args;
  VA_START(args, handle);
  // The variable arguments are collected before BeginCall because the log entry lists them. A
  // problem found here is only noted in read, and is recorded as an error once the call is open.
  GuestPairs read = ReadPairs(memory, args);
  VA_END(args);
  std::optional<EFI_HANDLE> given = memory.Peek(handle);
  size_t call = services.BeginCall(
      service, PairArguments(services.HandleArgument("Handle", given.value_or(nullptr)), read), SBSIM_CALLER(), TPL_NOTIFY);
  if (OutRefused(memory, service, "Handle", handle, sizeof *handle) || PairsRefused(services, service, read)) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  EFI_HANDLE local = given.value_or(nullptr);
  EFI_STATUS status = services.InstallMultiple(handle != nullptr ? &local : nullptr, read.pairs);
  std::vector<CallArgument> outputs;
  if (status == EFI_SUCCESS) {
    std::memcpy(handle, &local, sizeof local);
    outputs.push_back(services.HandleArgument("Handle", local));
  }
  return services.EndCall(call, status, std::move(outputs));
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI UninstallMultipleEntry(EFI_HANDLE handle, ...) {
  BootServices &services = BootServices::Current();
  const char *service = "UninstallMultipleProtocolInterfaces";
  VA_LIST args;
  VA_START(args, handle);
  GuestPairs read = ReadPairs(services.Memory(), args);
  VA_END(args);
  size_t call =
      services.BeginCall(service, PairArguments(services.HandleArgument("Handle", handle), read), SBSIM_CALLER(), TPL_NOTIFY);
  // Testing refused first skips the device-path walk that PairsRefused makes for a readable list.
  // Removal matches the interface by its address and needs no such check.
  if (read.refused && PairsRefused(services, service, read)) {
    return services.EndCall(call, EFI_INVALID_PARAMETER);
  }
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  return services.EndCall(call, services.UninstallMultiple(handle, read.pairs));
}

// CopyMem and SetMem work only on memory the image may read and write: its own
// writable data, its pool and its stack; never the tables the host owns.
SBSIM_GUEST_ENTRY VOID EFIAPI CopyMemEntry(VOID *destination, VOID *source, UINTN length) {
  BootServices &services = BootServices::Current();
  size_t call = services.BeginCall("CopyMem",
                                   {PointerArgument("Destination", destination),
                                    PointerArgument("Source", source),
                                    {"Length", length, ""}},
                                   SBSIM_CALLER());
  // The source is checked first, and the destination only if that passes. When either check fails
  // nothing is copied, yet the call is still ended below; with no status to return, the image
  // learns nothing of it.
  if (services.Memory().CheckRead("CopyMem", "Source", source, length) &&
      services.Memory().CheckWrite("CopyMem", "Destination", destination, length)) {
    GuestFaultGuard::CopyMemory(destination, source, length);
  }
  services.EndCall(call, std::nullopt);
}
SBSIM_GUEST_ENTRY VOID EFIAPI SetMemEntry(VOID *buffer, UINTN size, UINT8 value) {
  BootServices &services = BootServices::Current();
  size_t call = services.BeginCall(
      "SetMem", {PointerArgument("Buffer", buffer), {"Size", size, ""}, {"Value", value, ""}},
      SBSIM_CALLER());
  if (services.Memory().CheckWrite("SetMem", "Buffer", buffer, size)) {
    // The argument order differs: the UEFI service takes size before value, this helper takes
    // value before size.
    GuestFaultGuard::SetMemory(buffer, value, size);
  }
  services.EndCall(call, std::nullopt);
}

// A member the simulator does not provide answers EFI_UNSUPPORTED and is
// recorded as a fault, so that a stray call is visible.
template <size_t Offset>
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI UnsupportedEntry() {
  // The offset is a template parameter, so each unsupported member gets a function of its own that
  // knows which member it is. The image's arguments are ignored; under the x64 calling convention
  // the caller cleans them up.
  BootServices &services = BootServices::Current();
  size_t call = services.BeginCall(BootServiceName(Offset), {}, SBSIM_CALLER());
  // Recorded before Inject, so the stray call shows as a fault even when a rule supplies the
  // status.
  services.RecordStrayCall(Offset);
  if (std::optional<EFI_STATUS> failed = services.Inject(call)) return *failed;
  return services.EndCall(call, EFI_UNSUPPORTED);
}

// The members have different function types, so the entry's address is copied in as plain bytes.
// The assertion keeps the copy from overrunning or only partly filling a member.
template <typename Member, size_t Offset>
void SetUnsupported(Member &member) {
  static_assert(sizeof(Member) == sizeof(void *));
  void *entry = reinterpret_cast<void *>(&UnsupportedEntry<Offset>);
  std::memcpy(&member, &entry, sizeof entry);
}

#define SBSIM_UNSUPPORTED(table, member) \
  SetUnsupported<decltype(table.member), offsetof(EFI_BOOT_SERVICES, member)>(table.member)

}  // namespace

// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", written digit by digit:
// the record names a GUID at every call that takes one, and snprintf costs a
// hundred times more.
std::string GuidText(const EFI_GUID &guid) {
  // The string starts as 36 dashes and digits are written over it, which leaves the separators at
  // positions 8, 13, 18 and 23.
  std::string text(36, '-');
  auto hex = [&text](size_t at, uint64_t value, unsigned digits) {
    for (unsigned i = 0; i < digits; i++) {
      // Fills from the right, lowest digit first, which pads with zeros: Data1 of 0x1A2B with 8
      // digits gives "00001A2B".
      text[at + digits - 1 - i] = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
    }
  };
  hex(0, guid.Data1, 8);
  hex(9, guid.Data2, 4);
  hex(14, guid.Data3, 4);
  hex(19, guid.Data4[0], 2);
  hex(21, guid.Data4[1], 2);
  for (unsigned i = 2; i < 8; i++) {
    // Each byte takes two characters from position 24 on, so index 2 lands at 24 and index 7 at
    // 34, the last two places.
    hex(24 + 2 * (i - 2), guid.Data4[i], 2);
  }
  return text;
}

// Comparing the bytes is enough because the structure's fields, 4 + 2 + 2 + 8 bytes, leave no
// padding between them.
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

BootServices &BootServices::Current() { return *gCurrent; }
// For code that may run on a thread where no BootServices is current; Current requires one.
BootServices *BootServices::CurrentOrNull() { return gCurrent; }
void BootServices::MakeCurrent(BootServices *services) { gCurrent = services; }

// Only fills the table. The object does not become current by being built: MakeCurrent has to be
// called before the image uses the table.
BootServices::BootServices(Recorder &recorder, Clock &clock, Pool &pool, Cpu &cpu, GuestMemory &memory)
    : recorder_(recorder), clock_(clock), pool_(pool), cpu_(cpu), memory_(memory) {
  // Clears what is not assigned below. Service members the simulator lacks get an UnsupportedEntry
  // and do not stay null, so a call through them is logged and does not jump to address zero.
  std::memset(&table_, 0, sizeof table_);
  table_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  // The major number is in the upper 16 bits and the minor, times ten, in the lower: 2 and 70
  // stand for UEFI 2.7.
  table_.Hdr.Revision = (2u << 16) | 70u;
  table_.Hdr.HeaderSize = sizeof table_;
  table_.RaiseTPL = RaiseTplEntry;
  table_.RestoreTPL = RestoreTplEntry;
  SBSIM_UNSUPPORTED(table_, AllocatePages);
  SBSIM_UNSUPPORTED(table_, FreePages);
  SBSIM_UNSUPPORTED(table_, GetMemoryMap);
  table_.AllocatePool = AllocatePoolEntry;
  table_.FreePool = FreePoolEntry;
  table_.CreateEvent = CreateEventEntry;
  SBSIM_UNSUPPORTED(table_, SetTimer);
  SBSIM_UNSUPPORTED(table_, WaitForEvent);
  table_.SignalEvent = SignalEventEntry;
  table_.CloseEvent = CloseEventEntry;
  SBSIM_UNSUPPORTED(table_, CheckEvent);
  table_.InstallProtocolInterface = InstallProtocolInterfaceEntry;
  SBSIM_UNSUPPORTED(table_, ReinstallProtocolInterface);
  table_.UninstallProtocolInterface = UninstallProtocolInterfaceEntry;
  table_.HandleProtocol = HandleProtocolEntry;
  table_.RegisterProtocolNotify = RegisterProtocolNotifyEntry;
  SBSIM_UNSUPPORTED(table_, LocateHandle);
  table_.LocateDevicePath = LocateDevicePathEntry;
  SBSIM_UNSUPPORTED(table_, InstallConfigurationTable);
  SBSIM_UNSUPPORTED(table_, LoadImage);
  SBSIM_UNSUPPORTED(table_, StartImage);
  SBSIM_UNSUPPORTED(table_, Exit);
  SBSIM_UNSUPPORTED(table_, UnloadImage);
  SBSIM_UNSUPPORTED(table_, ExitBootServices);
  SBSIM_UNSUPPORTED(table_, GetNextMonotonicCount);
  table_.Stall = StallEntry;
  SBSIM_UNSUPPORTED(table_, SetWatchdogTimer);
  SBSIM_UNSUPPORTED(table_, ConnectController);
  SBSIM_UNSUPPORTED(table_, DisconnectController);
  SBSIM_UNSUPPORTED(table_, OpenProtocol);
  SBSIM_UNSUPPORTED(table_, CloseProtocol);
  SBSIM_UNSUPPORTED(table_, OpenProtocolInformation);
  SBSIM_UNSUPPORTED(table_, ProtocolsPerHandle);
  SBSIM_UNSUPPORTED(table_, LocateHandleBuffer);
  table_.LocateProtocol = LocateProtocolEntry;
  table_.InstallMultipleProtocolInterfaces = InstallMultipleEntry;
  table_.UninstallMultipleProtocolInterfaces = UninstallMultipleEntry;
  SBSIM_UNSUPPORTED(table_, CalculateCrc32);
  table_.CopyMem = CopyMemEntry;
  table_.SetMem = SetMemEntry;
  SBSIM_UNSUPPORTED(table_, CreateEventEx);
}

BootServices::~BootServices() {
  // The pointer is cleared only while it still refers to this object, so destroying an older
  // instance does not detach a newer one.
  if (gCurrent == this) {
    gCurrent = nullptr;
  }
}

// ---- the call log ----

size_t BootServices::BeginCall(std::string service, std::vector<CallArgument> args, uint64_t caller,
                               EFI_TPL highestTpl) {
  // Runs before anything is recorded, so if the check leaves without returning, no half-open call
  // stays in the log.
  if (callCheck_) {
    callCheck_();
  }
  // Must come before the record is built, since service is moved into it there.
  CheckTpl(service, highestTpl);
  TimeNs now = clock_.Now();
  // The end time starts equal to the start time and the status empty. A call that is never ended
  // keeps those values.
  recorder_.bootServiceCalls.push_back({now, now, std::move(service), std::move(args), std::nullopt, tpl_, caller});
  // Calls are identified by index and not by reference: notifications can log further calls while
  // this one is open, and the vector may then move its elements.
  openCalls_.push_back(recorder_.bootServiceCalls.size() - 1);
  return recorder_.bootServiceCalls.size() - 1;
}

void BootServices::EndCall(size_t call, std::nullopt_t, std::vector<CallArgument> outputs) {
  BootServiceCall &record = recorder_.bootServiceCalls.at(call);
  record.endTime = clock_.Now();
  // Outputs follow the inputs in the same list, so a name such as "Handle" can appear twice, first
  // with the value passed in and then with the value returned.
  record.args.insert(record.args.end(), std::make_move_iterator(outputs.begin()),
                     std::make_move_iterator(outputs.end()));
  // Removes the call by its index wherever it stands in the list, so the list does not have to be
  // ended in strict nesting order.
  std::erase(openCalls_, call);
}

EFI_STATUS BootServices::EndCall(size_t call, EFI_STATUS status, std::vector<CallArgument> outputs) {
  EndCall(call, std::nullopt, std::move(outputs));
  recorder_.bootServiceCalls[call].status = status;
  return status;
}

// The handle is only looked up, not dereferenced, so an arbitrary value from the image can be
// logged. An unknown handle keeps an empty text beside its address.
CallArgument BootServices::HandleArgument(std::string name, EFI_HANDLE handle) const {
  CallArgument argument{std::move(name), reinterpret_cast<uint64_t>(handle), "", true};
  if (handle == nullptr) {
    argument.text = "null";
  } else if (std::optional<uint64_t> number = HandleNumber(handle)) {
    argument.text = "handle " + std::to_string(*number);
  }
  return argument;
}

CallArgument BootServices::EventArgument(std::string name, EFI_EVENT event) const {
  CallArgument argument{std::move(name), reinterpret_cast<uint64_t>(event), "", true};
  if (const Event *record = FindEvent(event)) {
    argument.text = "event " + std::to_string(record->number);
  }
  return argument;
}

void BootServices::RecordEvent(EventAction action, const Event &event) {
  // Copies the fields out of the event, because the record has to outlive an event that is closed
  // later.
  recorder_.events.push_back(
      {clock_.Now(), action, event.number, event.tpl, reinterpret_cast<uint64_t>(event.function)});
}

// Returns nothing when the service should run normally; the entry must then end the call itself.
// With no rules set it leaves at once and builds no argument list.
std::optional<EFI_STATUS> BootServices::Inject(size_t call, void **cleared) {
  if (faults_.Empty()) {
    return std::nullopt;
  }
  const BootServiceCall &record = recorder_.bootServiceCalls.at(call);
  std::vector<std::string_view> protocols;
  for (const CallArgument &argument : record.args) {
    // Collects each argument named "Protocol", so a multiple-interface call offers all its GUIDs
    // to the rules. The views point into the logged arguments, which must not change before
    // Consult returns.
    if (argument.name == "Protocol") protocols.push_back(argument.text);
  }
  const FaultRule *rule = faults_.Consult(record.service, protocols);
  if (rule == nullptr) {
    return std::nullopt;
  }
  recorder_.injectedFaults.push_back({clock_.Now(), rule->name, call, rule->status});
  // The caller must already have checked that this pointer is null or writable, as the write is
  // made directly.
  if (cleared != nullptr) *cleared = nullptr;
  return EndCall(call, rule->status);
}

const FaultRule *BootServices::InjectSibling(size_t siblingCall) {
  if (faults_.Empty()) {
    return nullptr;
  }
  const SiblingCall &record = recorder_.siblingCalls.at(siblingCall);
  const FaultRule *rule = faults_.Consult(record.operation, {});
  if (rule != nullptr) {
    // SIZE_MAX marks that no boot-service call belongs to this fault; the sibling call's index is
    // given at the end. Nothing is ended here, and the caller has to act on the returned rule.
    recorder_.injectedFaults.push_back({clock_.Now(), rule->name, SIZE_MAX, rule->status, siblingCall});
  }
  return rule;
}

EFI_STATUS BootServices::AllocatePool(EFI_MEMORY_TYPE type, size_t size, void **buffer, uint64_t caller) {
  EFI_STATUS status = pool_.Allocate(type, size, buffer);
  if (status == EFI_SUCCESS) {
    // The pool's count after the allocation serves as the block's number, and FreePool logs the
    // sequence the pool stored. A reader can pair the two entries only while the pool keeps these
    // equal.
    recorder_.poolChanges.push_back({clock_.Now(), true, pool_.AllocationCount(), reinterpret_cast<uint64_t>(*buffer),
                                     size, caller, {}});
  }
  return status;
}

EFI_STATUS BootServices::FreePool(void *buffer, uint64_t caller) {
  auto found = pool_.Live().find(buffer);
  std::optional<Allocation> freed;
  // The details are copied before Free, which may drop the entry that found refers to. A pointer
  // that is not live has no details, so no pool change is logged for it and only the pool's status
  // tells the outcome.
  if (found != pool_.Live().end()) freed = found->second;
  EFI_STATUS status = pool_.Free(buffer);
  if (freed) {
    recorder_.poolChanges.push_back(
        {clock_.Now(), false, freed->sequence, reinterpret_cast<uint64_t>(buffer), freed->size, caller, {}});
  }
  return status;
}

// A service called above the highest TPL it may be called at (TPL_NOTIFY for
// pool, event and protocol services) is recorded as a guest error and still served.
void BootServices::CheckTpl(const std::string &service, EFI_TPL highest) {
  // For example, AllocatePool has the limit TPL_NOTIFY (16). Called at TPL_HIGH_LEVEL (31) it
  // records a fault that names both numbers.
  if (tpl_ <= highest) {
    return;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%s called at TPL %llu; it may be called at TPL %llu and below", service.c_str(),
                static_cast<unsigned long long>(tpl_), static_cast<unsigned long long>(highest));
  recorder_.AddFault(clock_.Now(), FaultKind::GuestError, text);
}

void BootServices::RecordGuestError(const std::string &text, std::optional<uint64_t> address) {
  recorder_.AddFault(clock_.Now(), FaultKind::GuestError, text, address);
}

void BootServices::RecordStrayCall(size_t offset) {
  char text[96];
  std::snprintf(text, sizeof text, "call of boot service at table offset 0x%zX, which the machine does not provide",
                offset);
  recorder_.AddFault(clock_.Now(), FaultKind::UnsupportedService, text);
}

// ---- task priority levels and events ----

void BootServices::SetTpl(EFI_TPL tpl) {
  // Firmware runs with interrupts off at TPL_HIGH_LEVEL and on below it.
  if (tpl >= TPL_HIGH_LEVEL && tpl_ < TPL_HIGH_LEVEL) {
    cpu_.SetInterrupts(false);
  } else if (tpl < TPL_HIGH_LEVEL && tpl_ >= TPL_HIGH_LEVEL) {
    cpu_.SetInterrupts(true);
  }
  // The flag changes only when TPL_HIGH_LEVEL is crossed: 16 to 31 turns interrupts off and 31 to
  // 8 turns them on, while 8 to 16 leaves them alone. The comparisons need the old level, so it is
  // replaced last.
  tpl_ = tpl;
}

EFI_TPL BootServices::RaiseTpl(EFI_TPL newTpl) {
  EFI_TPL old = tpl_;
  // Raising to the current level is allowed. A lower level, or one above TPL_HIGH_LEVEL, is
  // recorded and changes nothing; the caller still gets the current level, so restoring it later
  // has no effect.
  if (newTpl < old || newTpl > TPL_HIGH_LEVEL) {
    char text[80];
    std::snprintf(text, sizeof text, "RaiseTPL(%llu) while at TPL %llu", static_cast<unsigned long long>(newTpl),
                  static_cast<unsigned long long>(old));
    recorder_.AddFault(clock_.Now(), FaultKind::GuestError, text);
    return old;
  }
  // No dispatch is needed here, because raising the level cannot make a pending notification
  // eligible.
  SetTpl(newTpl);
  return old;
}

void BootServices::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    char text[80];
    std::snprintf(text, sizeof text, "RestoreTPL(%llu) while at TPL %llu", static_cast<unsigned long long>(oldTpl),
                  static_cast<unsigned long long>(tpl_));
    recorder_.AddFault(clock_.Now(), FaultKind::GuestError, text);
    return;
  }
  // Dispatch comes before the final drop, and each notification sets its own level. Going from 16
  // to 4 with events pending at 8 and 16 runs the one at 16, then the one at 8, and only then
  // settles at 4.
  DispatchAbove(oldTpl);
  SetTpl(oldTpl);
}

// Runs every pending notification whose TPL is above level, highest TPL first and
// in signal order within one TPL, each at its own TPL.
void BootServices::DispatchAbove(EFI_TPL level) {
  // The search starts over after each notification, because the function may signal, create or
  // close events, which would invalidate an iterator or an earlier choice.
  for (;;) {
    Event *next = nullptr;
    for (auto &[key, event] : events_) {
      // An event at exactly the given level is not chosen: it stays pending until the level falls
      // below its own.
      if (event->pending && event->tpl > level &&
          (next == nullptr || event->tpl > next->tpl ||
           (event->tpl == next->tpl && event->signalOrder < next->signalOrder))) {
        next = event.get();
      }
    }
    if (next == nullptr) {
      return;
    }
    // Cleared before the function runs, so that a signal made from inside it counts as a new one.
    // An event at TPL 8 signalling itself at level 8 is not run in place, as 8 is not above 8; the
    // next pass picks it up.
    next->pending = false;
    EFI_TPL saved = tpl_;
    SetTpl(next->tpl);
    EFI_EVENT_NOTIFY function = next->function;
    void *context = next->context;
    const void *code = reinterpret_cast<const void *>(function);
    // The notification is dropped: its pending mark is already gone, the fault is recorded, and
    // the loop goes on with the next event.
    if (unloadedCode_ && unloadedCode_(code)) {
      char text[96];
      std::snprintf(text, sizeof text, "notification function %p lies in an unloaded image", code);
      recorder_.AddFault(clock_.Now(), FaultKind::UnloadedImageCall, text, reinterpret_cast<uintptr_t>(code));
    } else if (notificationDepth_ >= kMaxNotificationDepth) {
      recorder_.AddFault(clock_.Now(), FaultKind::ResourceLimit,
                         "resource limit: notifications nested " + std::to_string(kMaxNotificationDepth) +
                             " deep (a notification signalled again from inside itself); the call was stopped",
                         reinterpret_cast<uintptr_t>(code));
      // The level is put back before stop_ is called, since control need not return from there. If
      // it does, the function leaves and any other pending events wait.
      SetTpl(saved);
      if (stop_) {
        stop_();
      }
      return;
    } else {
      RecordEvent(EventAction::Notified, *next);
      // Kept as an index because the function may add events to the record and so move its
      // elements. The end time is filled in through it afterwards.
      size_t notification = recorder_.events.size() - 1;
      // Counts notifications that are running inside one another. If the function is abandoned and
      // never returns, AbandonCall resets the count.
      notificationDepth_++;
      function(next, context);  // may close the event: nothing of it is used after this
      notificationDepth_--;
      recorder_.events[notification].endTime = clock_.Now();
    }
    // The saved level may be above the notification's, as when RestoreTpl dispatches from 16 an
    // event at 8, so this can raise the level again.
    SetTpl(saved);
  }
}

EFI_STATUS BootServices::CreateEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY function, void *context,
                                     EFI_EVENT *event) {
  if (event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool notifies = (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  if ((type & EVT_NOTIFY_SIGNAL) && (type & EVT_NOTIFY_WAIT)) {
    return EFI_INVALID_PARAMETER;
  }
  // Both bounds are exclusive, so levels 5 to 30 pass, TPL_CALLBACK and TPL_NOTIFY among them.
  // Without a notify flag neither the function nor the level is examined.
  if (notifies && (function == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The number is taken after all the checks, so refused calls leave no gaps in the numbering.
  auto record = std::make_unique<Event>(Event{nextEventNumber_++, type, notifyTpl, function, context});
  RecordEvent(EventAction::Created, *record);
  *event = record.get();
  // The event's own address is both the key and the EFI_EVENT the image holds. The record lives on
  // the heap, so that address stays fixed while the map changes.
  events_[record.get()] = std::move(record);
  return EFI_SUCCESS;
}

// Looks the value up as a key without dereferencing it, so a closed event or a made-up pointer
// simply gives null.
BootServices::Event *BootServices::FindEvent(EFI_EVENT event) const {
  auto found = events_.find(event);
  return found == events_.end() ? nullptr : found->second.get();
}

// The event a caller passes must be one that CreateEvent made and that is still
// open; anything else (null included) is the caller's error.
BootServices::Event *BootServices::CallersEvent(EFI_EVENT event, const char *service) {
  Event *record = FindEvent(event);
  if (record == nullptr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s with %p, which is not an open event", service, event);
    recorder_.AddFault(clock_.Now(), FaultKind::GuestError, text, reinterpret_cast<uintptr_t>(event));
  }
  return record;
}

EFI_STATUS BootServices::SignalEvent(EFI_EVENT event) {
  Event *record = CallersEvent(event, "SignalEvent");
  if (record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RecordEvent(EventAction::Signalled, *record);
  // An event already pending is not queued twice: two signals before it runs give two log entries
  // but one notification. An event without EVT_NOTIFY_SIGNAL is only logged.
  if ((record->type & EVT_NOTIFY_SIGNAL) != 0 && !record->pending) {
    record->pending = true;
    record->signalOrder = nextSignalOrder_++;
    // At TPL 4 an event at TPL 8 runs before SignalEvent returns; at TPL 16 it waits for
    // RestoreTpl. The function may close the event, so record must not be used after this line.
    DispatchAbove(tpl_);
  }
  return EFI_SUCCESS;
}

EFI_STATUS BootServices::CloseEvent(EFI_EVENT event) {
  Event *record = CallersEvent(event, "CloseEvent");
  if (record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  RecordEvent(EventAction::Closed, *record);
  // Registrations hold a plain pointer to the event and have to go before it is destroyed. Their
  // keys stop working in LocateProtocol from here on.
  std::erase_if(registrations_, [record](const auto &registration) { return registration->event == record; });
  // Destroys the record and with it a notification that was still pending.
  events_.erase(event);
  return EFI_SUCCESS;
}

// Resets the state after a call into the image was left without returning. The log keeps the calls
// that were open, with the end time BeginCall gave them.
void BootServices::AbandonCall() {
  openCalls_.clear();
  notificationDepth_ = 0;
  for (auto &[key, event] : events_) {
    event->pending = false;
  }
  // Sets the level directly and not through RestoreTpl, so no notification of the image runs.
  // Interrupts come back on if the call was left at TPL_HIGH_LEVEL.
  SetTpl(TPL_APPLICATION);
}

void BootServices::Stall(uint64_t microseconds) {
  // With a wait function set, it alone is responsible for letting the time pass; otherwise the
  // clock is moved forward in one step.
  if (wait_) {
    wait_(MicrosecondsToNs(microseconds));
  } else {
    clock_.Advance(MicrosecondsToNs(microseconds));
  }
}

// ---- the handle database ----

bool BootServices::Carries(const Handle &handle, const EFI_GUID &protocol) {
  return std::any_of(handle.protocols.begin(), handle.protocols.end(),
                     [&](const ProtocolInstance &instance) { return SameGuid(instance.guid, protocol); });
}

BootServices::Handle *BootServices::FindHandle(EFI_HANDLE handle) const {
  // Goes through the index, so a handle value from the image is compared and not dereferenced.
  auto found = handleIndex_.find(handle);
  return found == handleIndex_.end() ? nullptr : found->second;
}

std::vector<HandleInfo> BootServices::Handles() const {
  std::vector<HandleInfo> result;
  for (const auto &record : handles_) {
    result.push_back({record->number, record->protocols});
  }
  return result;
}

std::optional<uint64_t> BootServices::HandleNumber(EFI_HANDLE handle) const {
  Handle *record = FindHandle(handle);
  if (record == nullptr) {
    return std::nullopt;
  }
  return record->number;
}

// The exception is passed as a pointer to the interface pointer, so that no exception (null)
// differs from excluding a null interface. The result points into the handle's protocol list and
// holds only until that list changes.
const ProtocolInstance *BootServices::FindInstance(const EFI_GUID &protocol, const void *const *except) const {
  for (const auto &record : handles_) {
    for (const ProtocolInstance &instance : record->protocols) {
      if (SameGuid(instance.guid, protocol) && (except == nullptr || instance.interface != *except)) {
        return &instance;
      }
    }
  }
  return nullptr;
}

void *BootServices::Find(const EFI_GUID &protocol) const {
  // The first match is on the oldest handle still in the list. A null result means that there is
  // none, or that its interface is itself null.
  const ProtocolInstance *first = FindInstance(protocol);
  return first == nullptr ? nullptr : first->interface;
}

void *BootServices::FindOtherThan(const EFI_GUID &protocol, const void *interface) const {
  const ProtocolInstance *first = FindInstance(protocol, &interface);
  return first == nullptr ? nullptr : first->interface;
}

void BootServices::NotifyInstalled(Handle *handle, const EFI_GUID &protocol) {
  // Events are collected first and signalled in a second loop, because a signal may run a
  // notification that adds or removes registrations while the first loop would still be walking
  // them.
  std::vector<Event *> toSignal;
  for (const auto &registration : registrations_) {
    if (SameGuid(registration->protocol, protocol)) {
      // The handle is queued on the registration for LocateProtocol to hand out later, whether or
      // not the event's function runs now.
      registration->fresh.push_back(handle);
      toSignal.push_back(registration->event);
    }
  }
  for (Event *event : toSignal) {
    SignalEvent(event);
  }
}

void BootServices::DestroyIfEmpty(Handle *handle) {
  if (!handle->protocols.empty()) {
    return;
  }
  // The fresh lists and the index refer to the handle by plain pointer, so both are cleaned before
  // its storage is released. The caller must not use the handle afterwards.
  for (const auto &registration : registrations_) {
    std::erase(registration->fresh, handle);
  }
  handleIndex_.erase(handle);
  std::erase_if(handles_, [handle](const auto &record) { return record.get() == handle; });
}

EFI_STATUS BootServices::InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol, void *interface) {
  if (handle == nullptr || protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *record = nullptr;
  if (*handle != nullptr) {
    record = FindHandle(*handle);
    if (record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // A handle carries at most one instance of a protocol. Both refusals come before any change,
    // so a failed install leaves the database as it was.
    if (Carries(*record, *protocol)) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    handles_.push_back(std::make_unique<Handle>(Handle{nextHandleNumber_++, {}}));
    record = handles_.back().get();
    // As with events, the address of the record is the EFI_HANDLE value, and the index makes that
    // value recognisable later.
    handleIndex_[record] = record;
    *handle = record;
  }
  // Holds back notifications at TPL_NOTIFY and below until the protocol is in place and logged;
  // they run in RestoreTpl at the end.
  EFI_TPL saved = RaiseTpl(TPL_NOTIFY);
  record->protocols.push_back({*protocol, interface});
  if (SameGuid(*protocol, kDevicePathGuid)) {
    installedPaths_.insert(PathBytes(interface));
  }
  // Logged before the signal, so that the record shows the installation ahead of the reactions to
  // it.
  recorder_.protocolChanges.push_back({clock_.Now(), true, *protocol, record->number});
  NotifyInstalled(record, *protocol);
  RestoreTpl(saved);
  return EFI_SUCCESS;
}

EFI_STATUS BootServices::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface) {
  Handle *record = FindHandle(handle);
  if (record == nullptr || protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Both the GUID and the interface address must match. The right protocol with another interface
  // gives EFI_NOT_FOUND and removes nothing.
  auto found = std::find_if(record->protocols.begin(), record->protocols.end(), [&](const ProtocolInstance &p) {
    return SameGuid(p.guid, *protocol) && p.interface == interface;
  });
  if (found == record->protocols.end()) {
    return EFI_NOT_FOUND;
  }
  if (SameGuid(*protocol, kDevicePathGuid)) {
    // The path is looked up by the bytes it holds now. Erasing through the iterator takes out one
    // entry, and a path that is not found is passed over.
    if (auto path = installedPaths_.find(PathBytes(interface));
        path != installedPaths_.end()) {
      installedPaths_.erase(path);
    }
  }
  record->protocols.erase(found);
  recorder_.protocolChanges.push_back({clock_.Now(), false, *protocol, record->number});
  // May free the handle, which is why its number was logged on the line before.
  DestroyIfEmpty(record);
  return EFI_SUCCESS;
}

// Installs all the pairs or none: a protocol the handle has already, or a device
// path that another handle carries, fails the whole call. Notifications of the
// installed protocols run when the call lowers its TPL again, as it ends.
EFI_STATUS BootServices::InstallMultiple(EFI_HANDLE *handle, const std::vector<ProtocolInstance> &pairs) {
  if (handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Kept raised over the whole list. The inner installs then raise and restore to the same level,
  // so notifications at TPL_NOTIFY or below do not run between two pairs.
  EFI_TPL saved = RaiseTpl(TPL_NOTIFY);
  EFI_STATUS status = EFI_SUCCESS;
  // All device paths are checked before the first install, so this failure needs nothing undone.
  for (const ProtocolInstance &pair : pairs) {
    if (SameGuid(pair.guid, kDevicePathGuid) &&
        installedPaths_.contains(PathBytes(pair.interface))) {
      status = EFI_ALREADY_STARTED;
      break;
    }
  }
  // May be null. The first install then creates the handle and stores it, and the remaining pairs
  // go onto that same handle.
  EFI_HANDLE original = *handle;
  size_t installed = 0;
  for (; status == EFI_SUCCESS && installed < pairs.size(); installed++) {
    status = InstallProtocolInterface(handle, &pairs[installed].guid, pairs[installed].interface);
    if (status != EFI_SUCCESS) {
      break;
    }
  }
  if (status != EFI_SUCCESS) {
    // installed counts only the successes, since the break skips the increment. If the third pair
    // fails it is 2, and the pairs at index 1 and then 0 are removed. Removing the last one can
    // destroy a handle made by this call, so the caller's value is set back afterwards.
    for (size_t index = installed; index-- > 0;) {
      UninstallProtocolInterface(*handle, &pairs[index].guid, pairs[index].interface);
    }
    *handle = original;
  }
  RestoreTpl(saved);
  return status;
}

EFI_STATUS BootServices::UninstallMultiple(EFI_HANDLE handle, const std::vector<ProtocolInstance> &pairs) {
  size_t removed = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (; removed < pairs.size(); removed++) {
    status = UninstallProtocolInterface(handle, &pairs[removed].guid, pairs[removed].interface);
    if (status != EFI_SUCCESS) {
      break;
    }
    // Removing the last protocol destroys the handle, so pairs still to come cannot be on it. The
    // break skips the loop's increment, and removed is raised by hand so that the undo below
    // includes the pair just taken off.
    if (FindHandle(handle) == nullptr && removed + 1 < pairs.size()) {
      status = EFI_INVALID_PARAMETER;  // the handle went away with protocols still to remove
      removed++;
      break;
    }
  }
  if (status == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  // Puts the pairs back in reverse order. If the handle is gone, the first install gets a null
  // handle and creates a new one, and the rest follow onto it through handle.
  for (size_t index = removed; index-- > 0;) {
    EFI_HANDLE again = FindHandle(handle) != nullptr ? handle : nullptr;
    InstallProtocolInterface(&again, &pairs[index].guid, pairs[index].interface);
    handle = again;
  }
  // A failure is reported with this one status, whatever the single removal returned,
  // EFI_NOT_FOUND included.
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS BootServices::HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) {
  Handle *record = FindHandle(handle);
  if (record == nullptr || protocol == nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const ProtocolInstance &instance : record->protocols) {
    if (SameGuid(instance.guid, *protocol)) {
      *interface = instance.interface;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_UNSUPPORTED;
}

EFI_STATUS BootServices::RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration) {
  if (protocol == nullptr || registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Event *record = CallersEvent(event, "RegisterProtocolNotify");
  if (record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The queue starts empty, so protocols installed before the registration are not reported
  // through it. The record's heap address is the key and stays fixed while the list grows.
  registrations_.push_back(std::make_unique<Registration>(Registration{*protocol, record, {}}));
  *registration = registrations_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS BootServices::LocateProtocol(const EFI_GUID *protocol, void *registration, void **interface) {
  if (protocol == nullptr || interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *interface = nullptr;
  if (registration == nullptr) {
    const ProtocolInstance *first = FindInstance(*protocol);
    if (first == nullptr) {
      return EFI_NOT_FOUND;
    }
    *interface = first->interface;
    return EFI_SUCCESS;
  }
  // The key is compared with the known addresses before it is used as a record, so a stale or
  // invented one gives EFI_NOT_FOUND.
  auto known = std::find_if(registrations_.begin(), registrations_.end(),
                            [registration](const auto &record) { return record.get() == registration; });
  if (known == registrations_.end()) {
    return EFI_NOT_FOUND;
  }
  Registration &key = **known;
  // Each queued handle is taken off as it is examined, so it is handed out once: after two
  // installs, two calls return the two interfaces and a third gives EFI_NOT_FOUND. A handle that
  // has since lost the protocol is passed over.
  while (!key.fresh.empty()) {
    Handle *handle = key.fresh.front();
    key.fresh.pop_front();
    for (const ProtocolInstance &instance : handle->protocols) {
      if (SameGuid(instance.guid, *protocol)) {
        *interface = instance.interface;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

// ---- device paths ----

// The bytes of a device path up to its end node, or up to a node too short to
// be one (as LocateDevicePath stops there too); empty when it cannot be read.
std::string BootServices::PathBytes(const void *path) const {
  return memory_.PeekDevicePath(path).value_or(std::string());
}

// How many bytes of path the handle's device path matches, node for node, or
// nothing when the handle has no device path or it is not a leading part of path.
std::optional<size_t> BootServices::MatchLength(Handle *handle, const std::string &path) const {
  const void *own = nullptr;
  for (const ProtocolInstance &instance : handle->protocols) {
    if (SameGuid(instance.guid, kDevicePathGuid)) {
      // InstallProtocolInterface refuses a second instance of a protocol, so there is at most one
      // path to find.
      own = instance.interface;
    }
  }
  if (own == nullptr) {
    return std::nullopt;
  }
  // Both walks end at an end node; a node of the handle's path must be a whole
  // node of path with the same bytes, its length included.
  std::string mine = PathBytes(own);
  // Comparing bytes keeps to node boundaries because each node's header holds its length: equal
  // bytes mean equal nodes. An empty path of the handle matches with length 0.
  if (mine.size() > path.size() || path.compare(0, mine.size(), mine) != 0) {
    return std::nullopt;
  }
  return mine.size();
}

EFI_STATUS BootServices::LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **devicePath,
                                          EFI_HANDLE *device) {
  if (protocol == nullptr || devicePath == nullptr || *devicePath == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::optional<std::string> path = memory_.DevicePath("LocateDevicePath", "DevicePath", *devicePath);
  if (!path) {
    return EFI_INVALID_PARAMETER;
  }
  Handle *best = nullptr;
  size_t bestLength = 0;
  for (const auto &record : handles_) {
    // A handle without the wanted protocol is left out even if its path fits better.
    std::optional<size_t> length = Carries(*record, *protocol) ? MatchLength(record.get(), *path) : std::nullopt;
    // The first match is taken even at length 0. After that only a longer one wins, so the oldest
    // handle is kept on a tie.
    if (length && (best == nullptr || *length > bestLength)) {
      best = record.get();
      bestLength = *length;
    }
  }
  if (best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *device = best;
  *devicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*devicePath) + bestLength);
  // The path pointer now stands just after the matched part. With nodes of 12 and 6 bytes and a
  // handle that matches the first, it moves 12 bytes to the second node; after a full match it
  // rests on the end node.
  return EFI_SUCCESS;
}

}  // namespace sbsim
