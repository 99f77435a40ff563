// One run: the board built, the image booted, the script played, each call under the watchdog.
#include "Command/Run.h"
#include "Core/HexText.h"

#include <cstdio>

#include "Decode/Decode.h"
#include "Machine/OutParameterCall.h"
#include "Report/DeviceViews.h"
#include "BoardFiles/Status.h"
#include <Protocol/DebugMask.h>

namespace sbsim {
namespace {

// Returns null only for CsmUsbTrigger, which is no SiblingProtocol. Play deals with that one
// before it calls this, and so can use the result without a test.
SiblingProtocol *SiblingOf(Siblings &siblings, ScriptProtocol protocol) {
  switch (protocol) {
    case ScriptProtocol::SmmCommunication: return &siblings.smmCommunication;
    case ScriptProtocol::Mc5744: return &siblings.mc5744;
    case ScriptProtocol::UsbPortTable: return &siblings.usbPortTable;
    case ScriptProtocol::AttributeRead: return &siblings.attributes;
    case ScriptProtocol::PlatformInfo: return &siblings.platformInfo;
    case ScriptProtocol::UsbPortControl: return &siblings.usbPortControl;
    case ScriptProtocol::CsmUsbTrigger: break;
  }
  return nullptr;
}

}  // namespace

// Describes a step from the script alone, before it is played, so the title is the same whatever
// the step's result.
std::string StepTitle(const Step &step) {
  switch (step.kind) {
    case Step::Kind::Call: {
      std::string title = std::string("call ") + ServiceName(step.service);
      // The two tests build on each other: GetGpio gets its pin, SetGpio its pin and then the
      // value to set.
      if (step.service == Service::GetGpio || step.service == Service::SetGpio) {
        title += " pin " + Hex(step.gpioPin);
      }
      if (step.service == Service::SetGpio) {
        title += " = " + std::to_string(step.gpioValue);
      }
      return title;
    }
    case Step::Kind::Install: return std::string("install ") + ScriptProtocolName(step.protocol);
    case Step::Kind::Uninstall: return std::string("uninstall ") + ScriptProtocolName(step.protocol);
    case Step::Kind::SetAttribute: {
      std::string value;
      // The attribute holds either a text to return or a status to fail with; the title shows
      // which.
      if (const auto *text = std::get_if<std::u16string>(&step.attributeValue)) {
        value = "\"" + Utf8(*text) + "\"";
      } else {
        value = "fails with " + StatusName(std::get<EFI_STATUS>(step.attributeValue));
      }
      return "setAttribute \"" + Utf8(step.attribute) + "\" " + value;
    }
    case Step::Kind::SetPin:
      return "setPin socket " + std::to_string(step.pinAddress.socket) + " die " + std::to_string(step.pinAddress.die) +
             " pin " + std::to_string(step.pinAddress.pin) + " level " + std::to_string(step.level);
    case Step::Kind::AdvanceUs: return "advance " + std::to_string(step.advanceUs) + " us";
  }
  return "step";
}

Run::Run(const BoardFile &file, RunOptions options)
    : file_(file), options_(std::move(options)), simulated_(std::make_unique<SimulatedBoard>(file.board)) {
  // Exact runs go through idle polling loops in full; the others may skip them.
  simulated_->machine().SkipIdlePolls(!options_.exact);
  // A run hands the image nothing on the host's stack: its out-parameters go
  // through the pool's (CallWithOutParameter), the board's objects live in the
  // arena or on the heap.
  simulated_->machine().HostStackHanded(false);
  simulated_->machine().SetDebugger(options_.debugger);
  // Called once the machine is set up but before Execute boots the image, so the receiver can look
  // at the board from the first instruction on.
  if (options_.boardMade) {
    options_.boardMade(*simulated_);
  }
}

// Boots the image, plays the script, then reads what the report needs. False means that the image
// did not load and loadError() says why; in that case no step has been played.
bool Run::Execute() {
  Machine &machine = simulated_->machine();
  entryStartNs = machine.clock().Now();
  entryStatus = simulated_->Boot(options_.imagePath);
  entryEndNs = machine.clock().Now();
  // A missing status alone is not enough: an entry that was stopped has none either, and its run
  // goes on to the script and the report.
  if (!entryStatus && !machine.loadError().empty()) {
    return false;
  }
  // A run that reached a limit of its resources plays no further step.
  for (size_t i = 0; i < file_.script.size() && !machine.LimitReached(); ++i) {
    if (options_.beforeStep) {
      // Gets the index counted from 0 and the length of the whole script, which may be more than
      // the number of steps finally played.
      options_.beforeStep(i, file_.script.size());
    }
    // Only played steps are added, so the list is shorter than the script when a limit ends the
    // run.
    steps.push_back(Play(file_.script[i]));
  }
  // The record of the last report is read even when no step asked for it;
  // GetUsbInfo only hands out its address.
  if (usbInfo == nullptr) {
    // The order of the tests matters: the record must exist and be readable in full before its
    // GetUsbInfo pointer is read and checked. A bad pointer is recorded as a fault here even
    // though no step used it.
    if (SbServiceProtocol *service = simulated_->Service();
        service != nullptr && ReadableBytesAt(machine, service) >= sizeof *service &&
        !Uncallable(reinterpret_cast<const void *>(service->GetUsbInfo), "GetUsbInfo of the service protocol")) {
      // A call that was stopped leaves the pointer null.
      usbInfo = machine.Call([&] { return service->GetUsbInfo(); }).value_or(nullptr);
    }
  }
  ReadDebugLevel();
  // Comes after the last call into the image made here, so that what those calls did to the pool
  // is audited too.
  machine.pool().Audit();
  // Taken before the clock is moved on for the UARTs to drain, so that time does not count as part
  // of the script.
  scriptEndNs = machine.clock().Now();
  machine.AdvanceTime(UartDrainNs(*simulated_));
  return true;
}

// The debug-mask protocol's GetDebugMask makes no port access and no
// boot-service call: reading it leaves the record as it is.
void Run::ReadDebugLevel() {
  Machine &machine = simulated_->machine();
  // The instance is looked up among the installed protocols; an image without one leaves
  // debugLevel unset by this function.
  auto *mask = static_cast<EFI_DEBUG_MASK_PROTOCOL *>(machine.boot().Find(gEfiDebugMaskProtocolGuid));
  if (mask == nullptr || ReadableBytesAt(machine, mask) < sizeof *mask ||
      Uncallable(reinterpret_cast<const void *>(mask->GetDebugMask), "GetDebugMask of the debug-mask protocol")) {
    return;
  }
  UINTN level = 0;
  std::optional<EFI_STATUS> status = CallWithOutParameter(
      machine, "GetDebugMask of the debug-mask protocol", level,
      [&](UINTN *out) { return mask->GetDebugMask(mask, out); });
  // An empty optional never equals a value, so this one test covers both a stopped call and an
  // error status.
  if (status == EFI_SUCCESS) {
    debugLevel = level;
  }
}

// A protocol member of the image that the host would call: one in the unloaded
// image, or anywhere but code the image may run, is recorded as a fault and
// not called. Says why, or nothing when it may be called.
std::optional<std::string> Run::Uncallable(const void *entry, const std::string &what) {
  Machine &machine = simulated_->machine();
  // Tested first because it gives the more exact reason; the test below would describe such a
  // pointer only as not being code of the image.
  if (machine.InUnloadedImage(entry)) {
    std::string text = what + " points into the unloaded image";
    machine.recorder().AddFault(machine.clock().Now(), FaultKind::UnloadedImageCall, text,
                                reinterpret_cast<uintptr_t>(entry));
    return text;
  }
  // Null is refused with the same message as a pointer to data, and both are recorded as a bad
  // record.
  if (entry == nullptr || !machine.guestMemory().MayRun(entry)) {
    std::string text = what + " does not point to code of the image";
    machine.recorder().AddFault(machine.clock().Now(), FaultKind::BadRecord, text, reinterpret_cast<uintptr_t>(entry));
    return text;
  }
  return std::nullopt;
}

// Plays one step and returns what it showed. The start and end times enclose the step, so time
// passed by the image or by an advance falls between them. A status, a result text and the stopped
// mark are separate: a refused action has a result but no status.
StepView Run::Play(const Step &step) {
  Machine &machine = simulated_->machine();
  Siblings &siblings = simulated_->siblings();
  StepView view;
  view.title = StepTitle(step);
  view.given = step.given;
  view.startNs = machine.clock().Now();
  switch (step.kind) {
    case Step::Kind::Call:
      CallService(step, view);
      break;
    case Step::Kind::Install:
    case Step::Kind::Uninstall: {
      bool install = step.kind == Step::Kind::Install;
      // An installation runs the notifications registered for the protocol,
      // which call into the image: one call, watchdog armed.
      if (step.protocol == ScriptProtocol::CsmUsbTrigger) {
        if (install) {
          // An empty optional means the call was stopped, so it is copied to status as it is and
          // sets stopped as well.
          std::optional<EFI_STATUS> status = machine.Call([&] { return siblings.csmUsbTrigger.Install(); });
          view.stopped = !status;
          view.status = status;
        } else if (*machine.Call([&] { return siblings.csmUsbTrigger.Uninstall(); })) {
          view.status = EFI_SUCCESS;
        } else {
          view.result = std::string("no instance is installed");
        }
        break;
      }
      SiblingProtocol *sibling = SiblingOf(siblings, step.protocol);
      // There are three outcomes: no value when the call was stopped, true when the action was
      // done, and false when the protocol was already in the wanted state, which is told as a
      // result and is no error.
      std::optional<bool> done = machine.Call([&] { return install ? sibling->Install() : sibling->Uninstall(); });
      if (!done) {
        view.stopped = true;
      } else if (*done) {
        view.status = EFI_SUCCESS;
      } else {
        view.result = std::string(install ? "already installed" : "not installed");
      }
      break;
    }
    case Step::Kind::SetAttribute:
      // The value's type picks the behaviour: a text is what later reads return, a status is what
      // they fail with.
      if (const auto *text = std::get_if<std::u16string>(&step.attributeValue)) {
        siblings.attributes.Set(step.attribute, *text);
      } else {
        siblings.attributes.Fail(step.attribute, std::get<EFI_STATUS>(step.attributeValue));
      }
      break;
    case Step::Kind::SetPin:
      // A pin the board lacks is told as the step's result, and the script goes on.
      if (!DriveGpioPin(*simulated_, step.pinAddress, step.level)) {
        view.result = std::string("no such GPIO pin on this board");
      }
      break;
    case Step::Kind::AdvanceUs:
      machine.AdvanceTime(MicrosecondsToNs(step.advanceUs));
      break;
  }
  view.endNs = machine.clock().Now();
  return view;
}

void Run::CallService(const Step &step, StepView &view) {
  Machine &machine = simulated_->machine();
  // Looked up for each step instead of being kept, because earlier steps may have changed what is
  // installed. Its size is checked before any entry of the table is read.
  SbServiceProtocol *service = simulated_->Service();
  if (service == nullptr || ReadableBytesAt(machine, service) < sizeof *service) {
    view.result = std::string("the service protocol is not installed");
    return;
  }
  // The entry called must be code of the image; anything else is shown, not called.
  const void *entry = ServiceEntry(*service, step.service);
  // The enumerators count from 0 and the message from 1, so the service with value 0 is called
  // entry 1. Uncallable has already recorded the fault, so only the text is left to show.
  if (std::optional<std::string> refusal =
          Uncallable(entry, "service table entry " + std::to_string(static_cast<size_t>(step.service) + 1))) {
    view.result = *refusal;
    return;
  }
  auto stopped = [&view] { view.stopped = true; };
  switch (step.service) {
    case Service::GetRevision:
      // The condition asks whether the call came back, not whether the revision is nonzero: a
      // revision of 0 is still shown as a result.
      if (auto revision = machine.Call([&] { return service->GetRevision(service); })) {
        view.result = *revision;
      } else {
        stopped();
      }
      break;
    case Service::GetUsbInfo:
      if (auto record = machine.Call([&] { return service->GetUsbInfo(); })) {
        // Kept for the report as well as decoded now. Execute calls GetUsbInfo by itself only if
        // this is still null after the script.
        usbInfo = *record;
        view.result = DecodeUsbInfo(machine, *record);
      } else {
        stopped();
      }
      break;
    case Service::RefreshUsbInfo:
      // An error status is still a status, so the step is marked stopped only when the call did
      // not come back at all.
      view.status = machine.Call([&] { return service->RefreshUsbInfo(); });
      view.stopped = !view.status;
      break;
    case Service::ApplyUsbDisablePolicy:
      view.status = machine.Call([&] { return service->ApplyUsbDisablePolicy(); });
      view.stopped = !view.status;
      break;
    case Service::GetUsbHcLocations:
      if (auto locations = machine.Call([&] { return service->GetUsbHcLocations(); })) {
        // Keeps the address for later use, while the decoded view shows the table as it is at this
        // step.
        hcLocations = *locations;
        view.result = DecodeHcLocations(machine, *locations);
      } else {
        stopped();
      }
      break;
    case Service::GetGpio: {
      BOOLEAN value = 0;
      view.status = CallWithOutParameter(machine, "GetGpio of the service protocol", value,
                                         [&](BOOLEAN *out) { return service->GetGpio(service, step.gpioPin, out); });
      view.stopped = !view.status;
      // Tests that there is a status, not that it is a success, so the value is also shown beside
      // an error status.
      if (view.status) {
        view.result = static_cast<uint8_t>(value);
      }
      break;
    }
    case Service::SetGpio:
      // The pin and value come straight from the script step; whether they are acceptable is left
      // to the image, whose status is shown.
      view.status = machine.Call([&] { return service->SetGpio(service, step.gpioPin, step.gpioValue); });
      view.stopped = !view.status;
      break;
  }
}

}  // namespace sbsim
