// The whole driver on boards drawn from the input: port tables (types, flags,
// port numbers, device-path texts from a dictionary of good and bad texts or
// raw), host-controller lists of 0 to 3 entries, setup attributes (values that
// fill the 62-byte buffer without a terminator, failing reads), the platform
// identity, which sibling protocols exist, injected boot-service faults; then
// the services, trigger and SMM-protocol installations and attribute changes in
// any order.
//
// After every step: the call returned (a watchdog stop is a finding), no fault
// was recorded (watchdog, stray or unmodelled calls, bad frees, unmapped
// memory), every device path the record holds is a live, well-formed
// allocation, at most one SMM message went out, well formed, and nothing leaked.
// Live pool memory may only be what the driver keeps by design: the board's own
// (the HOB list), every device path a refresh stored in the record (never freed,
// since callers may hold them), the latest port-table copy, and the SMM message
// buffer until the message is sent.
//
// Ports cost 100 us each (10 us now and then), so the 200 ms disable-policy
// pulse takes some 2000 accesses rather than 200 000.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FuzzBoard.h"
#include "FuzzInput.h"
#include "Machine/OutParameterCall.h"
#include "Support/UsbRecordView.h"
#include <Protocol/DebugMask.h>

namespace {

using sbfuzz::Finding;
using sbfuzz::FuzzInput;

// The last two literals have no comma between them, so they join into one long path. The entries
// mix texts that should convert with broken ones, since the driver has to cope with both.
const std::u16string kPathTexts[] = {
    u"PciRoot(0x0)/Pci(0x7,0x1)",
    u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)",
    u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)/USB(0x3,0x0)",
    u"PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x4)/USB(0xFF,0x1)",
    u"PciRoot(0x4)/Pci(0x7,0x1)/Pci(0x0,0x3)",
    u"PciRoot(0x4)/Pci(0x7,0x1)/Pci(0x0,0x3)/USB(0x0,0x0)",
    u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)",
    u"PciRoot(0x0)/Pci(0x14,0x3)",
    u"PciRoot(0x5)/Pci(0x1,0x0)",
    u"",
    u"PciRoot(",
    u"PciRoot(0x0)/",
    u"Pci(0x7,0x1)",
    u"USB(0x1,0x0)",
    u"PciRoot(0x0)/Pci(0x100,0x1)",
    u"PciRoot(0x0)/Pci(0x7,0x1)/USB(0x3,0x0)/",
    u"PciRoot(0xFFFFFFFFFFFFFFFFFF)",
    u"/",
    u"garbage",
    u"PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x1,0x0)/Pci(0x1,0x0)/Pci(0x1,0x0)/Pci(0x1,0x0)/Pci(0x1,0x0)/Pci(0x1,0x0)"
    u"/Pci(0x1,0x0)/Pci(0x1,0x0)/Pci(0x1,0x0)/Pci(0x1,0x0)/Pci(0x1,0x0)/Pci(0x1,0x0)/USB(0x1F,0x0)",
};

// PCI controllers a board may have; their paths are among the texts above.
const sbsim::PciFunctionSpec kControllers[] = {
    {0, 0x41, 0x00, 3, u"PciRoot(0x0)/Pci(0x7,0x1)/Pci(0x0,0x3)"},
    {0, 0x42, 0x00, 4, u"PciRoot(0x0)/Pci(0x8,0x1)/Pci(0x0,0x4)"},
    {0, 0x80, 0x1F, 7, u"PciRoot(0x4)/Pci(0x7,0x1)/Pci(0x0,0x3)"},
    {0, 0x00, 0x14, 0, u"PciRoot(0x0)/Pci(0x14,0x0)"},
};

const std::u16string kAttributeNames[] = {u"InternalUsb", u"InternalSdCard", u"RedundantOsState",
                                          u"RedundantOsLocation", u"UsbPorts"};
// "off" and "Off " differ from "Off" only in case or a trailing space, so a comparison that is too
// loose or too strict takes another path.
const std::u16string kAttributeValues[] = {u"Off",        u"On",         u"off",           u"Off ",  u"Hidden",
                                           u"Visible",    u"InternalUsb", u"InternalSd",   u"AllOffDynamic",
                                           u"AllOn",      u""};
const EFI_STATUS kFailures[] = {EFI_DEVICE_ERROR, EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_OUT_OF_RESOURCES};

// Of the eight draws, one gives no path at all, one gives raw text and the other six a dictionary
// entry.
std::optional<std::u16string> PathText(FuzzInput &in) {
  switch (in.Below(8)) {
    case 0: return std::nullopt;
    case 1: return in.Text(80);
    default: return in.Pick(kPathTexts);
  }
}

// An attribute's value: a literal, one that fills the buffer (31 or more
// characters, so no terminator fits), raw text, or a failing read that may leave
// a literal behind in the buffer.
struct AttributeChoice {
  std::optional<sbsim::AttributeValue> value;  // nothing: the attribute does not exist
  // Used only when value holds a status; it is what the failing read leaves in the caller's
  // buffer.
  std::optional<std::u16string> leftOnFailure;
};

// Serves both the boot setup and the later "change an attribute" step. Draws 4 to 7 fall to the
// default, so half of the draws are plain literals.
AttributeChoice Attribute(FuzzInput &in) {
  switch (in.Below(8)) {
    case 0: return {};
    case 1: {
      std::u16string value = in.Pick(kAttributeValues);
      // An empty value must not be its own fill: appending it would never lengthen the string and
      // the loop below would not end.
      std::u16string fill = in.Bool() || value.empty() ? u"x" : value;
      // The target is 31 to 38 characters, and 31 CHAR16 already take the whole 62 bytes. Whole
      // copies are appended, so the result may pass the target: "Hidden" with a target of 31 grows
      // 6, 12, 18, 24, 30, 36 and stops there.
      for (size_t length = 31 + in.Below(8); value.size() < length;) {
        value += fill;
      }
      return {value, {}};
    }
    case 2: return {in.Text(40), {}};
    case 3: {
      AttributeChoice choice{in.Pick(kFailures), {}};
      if (in.Bool()) {
        choice.leftOnFailure = in.Pick(kAttributeValues);
      }
      return choice;
    }
    default: return {in.Pick(kAttributeValues), {}};
  }
}

// An empty choice removes the attribute, a string sets it, and a status makes its reads fail.
void ApplyAttribute(sbsim::AttributeRead &attributes, const std::u16string &name, const AttributeChoice &choice) {
  if (!choice.value) {
    attributes.Remove(name);
  } else if (const auto *text = std::get_if<std::u16string>(&*choice.value)) {
    attributes.Set(name, *text);
  } else {
    attributes.Fail(name, std::get<EFI_STATUS>(*choice.value), choice.leftOnFailure);
  }
}

// Settings that are applied to the simulated siblings once the board is built, but before the
// driver boots.
struct Knobs {
  std::map<std::u16string, AttributeChoice> attributes;
  bool noTable = false;
  std::optional<EFI_STATUS> portCountStatus;
  bool triggerBeforeBoot = false;
};

// The order of the draws is the format of the input: moving, adding or dropping one makes saved
// corpus files describe different boards.
sbsim::Board BoardOf(FuzzInput &in, Knobs &knobs) {
  sbsim::Board board = sbfuzz::NeutralBoard();
  // At 10 us per access the 200 ms pulse takes some 20 000 accesses, ten times the usual number.
  board.portAccessNs = in.OneIn(8) ? 10 * sbsim::kNsPerUs : 100 * sbsim::kNsPerUs;
  const std::optional<uint32_t> levels[] = {std::nullopt, 0, 0x40, 0x80000000, 0x80000040};
  board.debugLevelHob = in.Pick(levels);
  board.dies = {{0, 0, 0x00, {}}, {1, 1, 0xA0, {}}};
  // Bit i adds controller i, so 0x05 adds the first and the third. The upper four bits have no
  // effect.
  uint8_t controllers = in.Byte();
  for (size_t i = 0; i < std::size(kControllers); i++) {
    if ((controllers >> i) & 1) {
      board.pciFunctions.push_back(kControllers[i]);
    }
  }
  // Without a table the two port-table knobs keep their defaults. This differs from noTable below,
  // where the board still has its table description and the sibling is told to act as if there
  // were none.
  if (in.OneIn(16)) {
    board.usbPortTable.reset();
  } else {
    board.usbPortTable->ports.clear();
    for (size_t count = in.Below(15); count > 0; count--) {
      // Types 2, 3 and 4 are listed twice to be drawn twice as often as the other listed ones.
      const uint32_t types[] = {0, 1, 2, 2, 3, 3, 4, 4, 5, 0xFFFFFFFF};
      sbsim::UsbPortSpec port;
      port.type = in.OneIn(16) ? in.Number<uint32_t>() : in.Pick(types);
      port.portNumber = in.Byte();
      port.controllerPfa = in.Number<uint16_t>();
      // One port in eight gets any 16-bit flags; of the rest, a third get 0x8 and the others 0.
      port.flags = in.OneIn(8) ? in.Number<uint16_t>() : in.OneIn(3) ? 0x8 : 0;
      port.devicePath = PathText(in);
      board.usbPortTable->ports.push_back(port);
    }
    board.usbPortTable->hostControllers.clear();
    for (size_t count = in.Below(4); count > 0; count--) {
      board.usbPortTable->hostControllers.push_back(PathText(in));
    }
    knobs.noTable = in.OneIn(8);
    if (in.OneIn(8)) {
      knobs.portCountStatus = in.Pick(kFailures);
    }
  }
  if (in.OneIn(16)) {
    board.attributes.reset();
  } else {
    // The choices go into the knobs, not into the board, because a value here can also leave text
    // behind on a failed read. When the attributes are reset above, the map stays empty and
    // nothing is applied before the boot.
    for (const std::u16string &name : kAttributeNames) {
      knobs.attributes[name] = Attribute(in);
    }
  }
  if (in.OneIn(8)) {
    board.systemId.reset();
  } else {
    const uint16_t ids[] = {2039, 2040, 2041, 2042, 0, 0xFFFF};
    board.systemId = in.OneIn(8) ? in.Number<uint16_t>() : in.Pick(ids);
  }
  board.usbPortControl = !in.OneIn(8);
  board.mc5744 = !in.OneIn(6);
  if (!in.OneIn(3)) {
    // EFI_SUCCESS is listed twice so that half of the picks succeed.
    const EFI_STATUS statuses[] = {EFI_SUCCESS, EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_ACCESS_DENIED};
    board.smmCommunication = in.Pick(statuses);
  }
  if (in.OneIn(4)) {
    // Gives 1 to 24, never 0.
    board.faults.failAllocatePool = 1 + in.Below(24);
  }
  if (in.OneIn(16)) {
    // The GUID macro is a braced initializer, which cannot stand in a conditional expression,
    // hence the named copy.
    EFI_GUID debugMask = EFI_DEBUG_MASK_PROTOCOL_GUID;
    board.faults.failInstall[sbsim::GuidText(in.Bool() ? gOrvaSbServiceProtocolGuid : debugMask)] =
        EFI_OUT_OF_RESOURCES;
  }
  if (in.OneIn(16)) {
    board.faults.failCreateEvent = EFI_OUT_OF_RESOURCES;
  }
  if (in.OneIn(16)) {
    board.faults.failRegisterProtocolNotify = EFI_OUT_OF_RESOURCES;
  }
  knobs.triggerBeforeBoot = in.OneIn(6);
  return board;
}

// What the driver may keep in pool memory, and the checks made after each step.
class Observer {
 public:
  // Must be constructed after the board is built and before the driver boots: whatever is live at
  // this moment counts as the board's own and is never reported as a leak.
  explicit Observer(sbsim::SimulatedBoard &simulated)
      : simulated_(simulated), pool_(simulated.machine().pool()) {
    for (const auto &[pointer, allocation] : pool_.Live()) {
      // Allocations are known by sequence number rather than by address, since an address can be
      // used again after a free.
      boards_.insert(allocation.sequence);
    }
  }

  // Taken before a refresh, it marks the border: with 10 allocations so far, sequence numbers from
  // 11 on belong to the refresh.
  uint64_t AllocationsSoFar() const { return pool_.AllocationCount(); }

  // After a refresh: every path the record now holds is kept for good; of the
  // rest made during the refresh, at most the port-table copy may live on.
  void Refreshed(const SbUsbInfo &info, uint64_t allocationsBefore) {
    // Has to come first: it reports a path that is not live, which the at() below would otherwise
    // answer with an exception.
    CheckRecord(info);
    for (const EFI_DEVICE_PATH_PROTOCOL *path : Paths(info)) {
      if (path != nullptr) {
        // The set only grows, so paths stored by earlier refreshes stay accounted for after the
        // record has moved on to new ones.
        kept_.insert(pool_.Live().at(path).sequence);
      }
    }
    std::optional<uint64_t> copy;
    for (const auto &[pointer, allocation] : pool_.Live()) {
      if (allocation.sequence <= allocationsBefore || kept_.count(allocation.sequence) != 0) {
        continue;
      }
      // Only one such allocation may remain, and its size must match the port count now in the
      // record; a second one is a finding even if it looks the same.
      if (copy || allocation.type != EfiBootServicesData || allocation.size != info.PortCount * sizeof(UsbPortEntry)) {
        Finding("a refresh left an allocation that is neither a stored path nor the port-table copy");
      }
      copy = allocation.sequence;
    }
    // Replaces the earlier copy, even with nothing. An old copy that is still live is then no
    // longer excused, and AfterStep reports it as a leak.
    copy_ = copy;
  }

  void CheckRecord(const SbUsbInfo &info) {
    for (const EFI_DEVICE_PATH_PROTOCOL *path : Paths(info)) {
      std::string text = sbtest::PathText(simulated_.machine(), path);
      if (text == "<not live>" || text == "<malformed>") {
        Finding("the record holds a device path that is " + text);
      }
    }
    sbtest::UsbRecordView view = sbtest::ViewOf(simulated_.machine(), info);
    if (!view.reservedZero) {
      Finding("a reserved part of the record is not zero");
    }
    bool ended = false;
    for (uint32_t pfa : view.portPfa) {
      if (ended && pfa != 0) {
        Finding("a PFA value after the first empty slot");
      }
      // The first zero ends the list: 5, 0, 0 passes, while 5, 0, 7 is a finding at the 7.
      ended |= pfa == 0;
    }
    if (!ended) {
      Finding("no empty PortPfa slot ends the list");
    }
  }

  // After a refresh, Refreshed must have run before this, or the new paths and the new table copy
  // would be taken for leaks.
  void AfterStep(const char *step) {
    sbsim::Machine &machine = simulated_.machine();
    sbfuzz::ExpectNoFaults(machine.recorder());
    const auto &messages = simulated_.siblings().smmCommunication.Messages();
    if (messages.size() > 1) {
      Finding("more than one SMM message");
    }
    if (!messages.empty()) {
      sbsim::SmmMessageView message = sbsim::DecodeSmmMessage(messages[0]);
      // The 32 bytes are a 16-byte GUID, an 8-byte length and 8 bytes of data, so messageLength
      // has to be 8.
      if (message.size != 32 || messages[0].bytes.size() != 32 || message.messageLength != 8 ||
          !sbsim::SameGuid(message.headerGuid, sbtest::kUsbInfoSmmHandlerGuid)) {
        Finding("a malformed SMM message");
      }
      // Counts every open event of the machine, so an event kept open for another purpose would be
      // reported here too.
      if (machine.boot().OpenEvents() != 0) {
        Finding("the notification stayed open after the message went out");
      }
    }
    size_t buffers = 0;
    for (const auto &[pointer, allocation] : pool_.Live()) {
      // An empty copy_ equals no sequence number, so without a known copy nothing is excused by
      // this comparison.
      if (boards_.count(allocation.sequence) != 0 || kept_.count(allocation.sequence) != 0 ||
          allocation.sequence == copy_) {
        continue;
      }
      // The buffer is excused only until a message has gone out; after that the same allocation
      // falls through to the leak finding.
      if (allocation.type == EfiRuntimeServicesData && allocation.size == 32 && messages.empty()) {
        buffers++;
        continue;
      }
      Finding(std::string("after ") + step + ": a leaked pool allocation of " + std::to_string(allocation.size) +
              " bytes");
    }
    if (buffers > 1) {
      Finding("more than one SMM message buffer");
    }
  }

 private:
  // Null slots are included, so callers have to handle them. A new path field in the record must
  // be added here, or its allocations would be reported as leaks.
  static std::vector<const EFI_DEVICE_PATH_PROTOCOL *> Paths(const SbUsbInfo &info) {
    std::vector<const EFI_DEVICE_PATH_PROTOCOL *> paths(std::begin(info.PortDevicePath), std::end(info.PortDevicePath));
    paths.push_back(info.HcDevicePath[0]);
    paths.push_back(info.HcDevicePath[1]);
    paths.push_back(info.FixedDevicePath);
    return paths;
  }

  // Both references point into the simulated board, which must outlive the observer.
  sbsim::SimulatedBoard &simulated_;
  const sbsim::Pool &pool_;
  std::set<uint64_t> boards_;
  std::set<uint64_t> kept_;
  std::optional<uint64_t> copy_;
};

// Unwraps the result of a machine call; an empty one means the call was stopped. It relies on
// Finding not returning, since the result is dereferenced right after.
template <typename T>
T Returned(std::optional<T> result, const char *step, sbsim::Machine &machine) {
  if (!result) {
    Finding(std::string(step) + " did not return: " +
            (machine.recorder().faults.empty() ? std::string("?") : machine.recorder().faults.back().text));
  }
  return *result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // SB_FUZZ_TRACE set: each step is named on stderr, to read a reproducer by.
  static const bool trace = std::getenv("SB_FUZZ_TRACE") != nullptr;
  FuzzInput in(data, size);
  Knobs knobs;
  sbsim::Board board = BoardOf(in, knobs);
  sbfuzz::FuzzedBoard fuzzed(board);
  sbsim::SimulatedBoard &simulated = *fuzzed;
  sbsim::Machine &machine = simulated.machine();
  sbsim::Siblings &siblings = simulated.siblings();
  for (const auto &[name, choice] : knobs.attributes) {
    ApplyAttribute(siblings.attributes, name, choice);
  }
  siblings.usbPortTable.SetNoTable(knobs.noTable);
  siblings.usbPortTable.SetPortCountStatus(knobs.portCountStatus);
  if (knobs.triggerBeforeBoot) {
    siblings.csmUsbTrigger.Install();
  }

  Observer observer(simulated);
  // The faults injected act on the boot; a failing entry is one outcome among others.
  std::optional<EFI_STATUS> entry = simulated.Boot(sbfuzz::ImagePath());
  // Checked before the entry's result, so that an image that failed to load is not reported as an
  // entry point that did not return.
  if (!machine.loadError().empty()) {
    Finding(machine.loadError());
  }
  Returned(entry, "the entry point", machine);
  if (trace) {
    std::fprintf(stderr, "boot: status 0x%llX, %zu ports, SMM %s\n", static_cast<unsigned long long>(*entry),
                 board.usbPortTable ? board.usbPortTable->ports.size() : 0, board.smmCommunication ? "yes" : "no");
  }
  observer.AfterStep("the boot");
  SbServiceProtocol *service = simulated.Service();
  // A failed entry may leave no service. The run then goes on with the sibling steps alone.
  if (!EFI_ERROR(*entry) && service == nullptr) {
    Finding("the entry succeeded without installing the service");
  }

  // The first pointers returned are remembered, because callers may hold them: later calls must
  // return the same addresses.
  const SbUsbInfo *record = nullptr;
  const UsbHcLocation *locations = nullptr;
  // At most 16 steps, fewer when the input runs out.
  for (size_t steps = in.Below(17); steps > 0 && !in.Empty(); steps--) {
    unsigned choice = static_cast<unsigned>(in.Below(15));
    // Choices 0 to 6 call the service, so a new service call must be numbered within this range or
    // the bound moved. A skipped choice still uses up a step.
    if (service == nullptr && choice <= 6) {
      continue;
    }
    const char *step = "?";
    switch (choice) {
      case 0:
        step = "GetRevision";
        if (Returned(machine.Call([&] { return service->GetRevision(service); }), step, machine) != 0x1000000) {
          Finding("a wrong revision");
        }
        break;
      case 1: {
        step = "GetUsbInfo";
        const SbUsbInfo *info = Returned(machine.Call([&] { return service->GetUsbInfo(); }), step, machine);
        if (record != nullptr && info != record) {
          Finding("the record moved");
        }
        record = info;
        observer.CheckRecord(*info);
        break;
      }
      case 2: {
        step = "RefreshUsbInfo";
        // Read before the call, so that everything the refresh allocates lies above it.
        uint64_t before = observer.AllocationsSoFar();
        if (Returned(machine.Call([&] { return service->RefreshUsbInfo(); }), step, machine) != EFI_SUCCESS) {
          Finding("RefreshUsbInfo did not return EFI_SUCCESS");
        }
        observer.Refreshed(*Returned(machine.Call([&] { return service->GetUsbInfo(); }), step, machine), before);
        break;
      }
      case 3: {
        step = "ApplyUsbDisablePolicy";
        EFI_STATUS status = Returned(machine.Call([&] { return service->ApplyUsbDisablePolicy(); }), step, machine);
        if (status != EFI_SUCCESS && status != EFI_NOT_FOUND) {
          Finding("ApplyUsbDisablePolicy returned an unexpected status");
        }
        break;
      }
      case 4: {
        step = "GetUsbHcLocations";
        const UsbHcLocation *found =
            Returned(machine.Call([&] { return service->GetUsbHcLocations(); }), step, machine);
        if (locations != nullptr && found != locations) {
          Finding("the host-controller array moved");
        }
        locations = found;
        if (found[0].Present > 1 || found[1].Present > 1) {
          Finding("Present is neither 0 nor 1");
        }
        break;
      }
      case 5: {
        step = "GetGpio";
        uint32_t pin = in.Number<uint32_t>();
        BOOLEAN value = 2;
        // Only the return is checked, not the status, as the pin is any 32-bit number.
        Returned(sbsim::CallWithOutParameter(machine, "GetGpio of the service protocol", value,
                                             [&](BOOLEAN *out) { return service->GetGpio(service, pin, out); }),
                 step, machine);
        break;
      }
      case 6: {
        step = "SetGpio";
        uint32_t pin = in.Number<uint32_t>();
        // Any byte, so the driver also sees values other than TRUE and FALSE.
        BOOLEAN value = in.Byte();
        Returned(machine.Call([&] { return service->SetGpio(service, pin, value); }), step, machine);
        break;
      }
      case 7:
        step = "install the trigger";
        Returned(machine.Call([&] { return siblings.csmUsbTrigger.Install(); }), step, machine);
        break;
      case 8:
        step = "uninstall the trigger";
        Returned(machine.Call([&] { return siblings.csmUsbTrigger.Uninstall(); }), step, machine);
        break;
      case 9:
        step = "install the SMM protocol";
        Returned(machine.Call([&] { return siblings.smmCommunication.Install(); }), step, machine);
        break;
      case 10:
        step = "uninstall the SMM protocol";
        Returned(machine.Call([&] { return siblings.smmCommunication.Uninstall(); }), step, machine);
        break;
      case 11: {
        step = "change an attribute";
        const std::u16string &name = in.Pick(kAttributeNames);
        ApplyAttribute(siblings.attributes, name, Attribute(in));
        break;
      }
      case 12:
        step = "fail an allocation";
        // Only arms the fault, for one of the next 1 to 8 allocations; a later step runs into it.
        machine.boot().Faults().Add({.call = "AllocatePool", .nth = 1 + in.Below(8), .status = EFI_OUT_OF_RESOURCES});
        break;
      case 13:
        step = "change whether there is a port table";
        siblings.usbPortTable.SetNoTable(in.Bool());
        break;
      default:
        step = "let time pass";
        // Moves the clock by at most 65 535 us, about 65.5 ms.
        machine.AdvanceTime(in.Number<uint16_t>() * sbsim::kNsPerUs);
        break;
    }
    observer.AfterStep(step);
    if (trace) {
      std::fprintf(stderr, "%s: %zu sibling calls, %zu SMM messages\n", step, machine.recorder().siblingCalls.size(),
                   siblings.smmCommunication.Messages().size());
    }
  }
  return 0;
}
