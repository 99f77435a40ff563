// Boot-services helpers.
#define DEBUG_SOURCE_PATH "Platform\\Kit\\UefiLib"
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Creates a signal-type event, registers it for installs of one protocol and signals it once
// before handing it to the caller.
EFI_EVENT EfiCreateProtocolNotifyEvent(EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID *NotifyContext, VOID **Registration) {
  EFI_EVENT Event = NULL;
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return NULL;  // no event to register or signal
  }
  Status = gBS->RegisterProtocolNotify(ProtocolGuid, Event, Registration);
  ASSERT_EFI_ERROR(Status);
  // Registration reports only later installs; this signal lets the notify function look for
  // instances already present.
  gBS->SignalEvent(Event);
  return Event;
}
