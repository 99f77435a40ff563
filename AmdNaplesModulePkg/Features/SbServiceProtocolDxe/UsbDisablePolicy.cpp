// The platform USB disable policy: setup attributes and the platform identity
// decide which chipset USB ports are switched off and which MC5744 ports stay
// on; a low pulse on board register 0x40 bit 4 lies between the two steps.
// Nothing is kept between calls.
#define DEBUG_SOURCE_PATH SB_SERVICE_SOURCE_PATH
#include "SbServiceProtocolDxe.h"
#include "SetupAttributes.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/BoardRegisterLib.h>
#include <Library/DebugLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
constexpr UINT16 kSystemId2039 = 2039;
constexpr UINT16 kSystemId2040 = 2040;
constexpr UINT16 kSystemId2041 = 2041;

// DisablePorts mask bits on 2039 and 2040, and the fixed mask of 2041.
constexpr UINT32 kPortInternalUsb = 0x2;
constexpr UINT32 kPortInternalSd = 0x8;
constexpr UINT32 kPorts2041 = 0xC;

// Locations bits: bit 0 switches MC5744 ports 3 and 4 off, bit 1 ports 1 and 2.
// Bits 2 and 4 only tell the 2041 board's choices in the message.
constexpr UINT8 kLocationPorts34 = 0x1;
constexpr UINT8 kLocationPorts12 = 0x2;
constexpr UINT8 kLocationInternalUsb2041 = 0x4;
constexpr UINT8 kLocationInternalSd2041 = 0x10;

constexpr UINT8 kPulseRegister = 0x40;
constexpr UINT8 kPulseShift = 4;
constexpr UINT8 kPulseWidth = 1;
constexpr UINTN kPulsePhaseMicroSeconds = 100000;

constexpr UINTN kMc5744PortCount = 4;
constexpr UINTN kApplyConfiguration = 1;

CHAR16 kInternalSdCardName[] = u"InternalSdCard";
CHAR16 kRedundantOsStateName[] = u"RedundantOsState";
CHAR16 kRedundantOsLocationName[] = u"RedundantOsLocation";
CHAR16 kUsbPortsName[] = u"UsbPorts";

// 100 ms low, then 100 ms high, on board register 0x40 bit 4. The geometry is
// fixed and valid, so the statuses carry nothing.
void PulseBoardRegister(void) {
  BoardRegisterWriteField(kPulseRegister, kPulseShift, kPulseWidth, 0);
  MicroSecondDelay(kPulsePhaseMicroSeconds);
  BoardRegisterWriteField(kPulseRegister, kPulseShift, kPulseWidth, 1);
  MicroSecondDelay(kPulsePhaseMicroSeconds);
}
}  // namespace

EFI_STATUS OrvaPlatformUsbDisable(UINT8 Locations) {
  UINT32 PortEnable[kMc5744PortCount] = {1, 1, 1, 1};
  DEBUG((DEBUG_ERROR, "OrvaPlatformUsbDisable Locations = 0x%x\n", Locations));

  Mc5744Protocol *Mc5744 = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gMc5744ProtocolGuid, NULL, reinterpret_cast<VOID **>(&Mc5744));
  DEBUG((DEBUG_ERROR, "OrvaPlatformUsbDisable Locate MC5744 Protocol = %r\n", Status));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if ((Locations & kLocationPorts34) != 0) {
    PortEnable[2] = 0;
    PortEnable[3] = 0;
  }
  if ((Locations & kLocationPorts12) != 0) {
    PortEnable[0] = 0;
    PortEnable[1] = 0;
  }
  Mc5744->SetPortEnables(Mc5744, PortEnable);
  Mc5744->ApplyConfiguration(Mc5744, kApplyConfiguration);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ApplyUsbDisablePolicy(void) {
  PlatformInfoProtocol *PlatformInfo = NULL;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gPlatformInfoProtocolGuid, NULL, reinterpret_cast<VOID **>(&PlatformInfo));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UsbPortControlProtocol *UsbPortControl = NULL;
  Status = gBS->LocateProtocol(&gUsbPortControlProtocolGuid, NULL, reinterpret_cast<VOID **>(&UsbPortControl));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  PlatformInfoRecord *Record = NULL;
  PlatformInfo->GetPlatformInfo(&Record);
  UINT16 SystemId = Record->SystemId;

  BOOLEAN InternalUsbOff = FALSE;
  BOOLEAN InternalSdOff = FALSE;
  BOOLEAN PortsAllOffDynamic = FALSE;

  AttributeReadProtocol *AttributeRead = NULL;
  Status = gBS->LocateProtocol(&gAttributeReadProtocolGuid, NULL, reinterpret_cast<VOID **>(&AttributeRead));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  AttributeValue Value;
  if (AttributeIs(AttributeRead, gInternalUsbAttributeName, &Value, u"Off")) {
    InternalUsbOff = TRUE;
  }
  if (AttributeIs(AttributeRead, kInternalSdCardName, &Value, u"Off")) {
    InternalSdOff = TRUE;
  }
  if (AttributeIs(AttributeRead, kRedundantOsStateName, &Value, u"Hidden") &&
      ReadAttribute(AttributeRead, kRedundantOsLocationName, &Value)) {
    if (ValueIs(Value, u"InternalUsb")) {
      InternalUsbOff = TRUE;
    } else if (ValueIs(Value, u"InternalSd")) {
      InternalSdOff = TRUE;
    }
  }
  if (AttributeIs(AttributeRead, kUsbPortsName, &Value, u"AllOffDynamic")) {
    PortsAllOffDynamic = TRUE;
  }

  if (SystemId == kSystemId2039 || SystemId == kSystemId2040) {
    UINT8 Locations = PortsAllOffDynamic ? kLocationPorts12 : static_cast<UINT8>(kLocationPorts12 | kLocationPorts34);
    UINT32 PortMask = 0;
    if (InternalUsbOff) {
      PortMask |= kPortInternalUsb;
    }
    if (InternalSdOff) {
      PortMask |= kPortInternalSd;
    }
    UsbPortControl->DisablePorts(UsbPortControl, 0, PortMask, PortMask);
    PulseBoardRegister();
    OrvaPlatformUsbDisable(Locations);
  } else if (SystemId == kSystemId2041) {
    if (!PortsAllOffDynamic) {
      UsbPortControl->DisablePorts(UsbPortControl, 0, kPorts2041, kPorts2041);
    }
    UINT8 Locations = kLocationPorts12;
    if (InternalSdOff) {
      Locations |= kLocationInternalSd2041;
    }
    if (InternalUsbOff) {
      Locations |= kLocationInternalUsb2041;
    }
    PulseBoardRegister();
    OrvaPlatformUsbDisable(Locations);
  }
  return EFI_SUCCESS;
}
