// Boot-services helpers of the kit.
#pragma once
#include <Uefi.h>

// Creates an EVT_NOTIFY_SIGNAL event at NotifyTpl with NotifyFunction and
// NotifyContext, registers it for installations of ProtocolGuid, signals it once,
// and returns it. A failing CreateEvent or RegisterProtocolNotify is reported as a
// failed status assertion; after a failing CreateEvent there is no event, so
// nothing is registered or signalled and the result is null. The status of
// SignalEvent is not examined.
EFI_EVENT EfiCreateProtocolNotifyEvent(EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID *NotifyContext, VOID **Registration);
