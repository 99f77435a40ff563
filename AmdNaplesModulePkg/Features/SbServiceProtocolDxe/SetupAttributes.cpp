// Reading one setup attribute as the driver does.
#include "SetupAttributes.h"

#include <Library/BaseMemoryLib.h>

CHAR16 gInternalUsbAttributeName[] = u"InternalUsb";

BOOLEAN ReadAttribute(AttributeReadProtocol *AttributeRead, CHAR16 *Name, AttributeValue *Value) {
  // Callers reuse one AttributeValue for several names, so the previous read's size and text must
  // go before GetAttribute receives the buffer again.
  Value->Size = ATTRIBUTE_VALUE_BUFFER_SIZE;
  ZeroMem(Value->Text, sizeof(Value->Text));
  EFI_STATUS Status =
      AttributeRead->GetAttribute(AttributeRead, &gSetupAttributeGuid, Name, 0, &Value->Size, Value->Text);
  return !EFI_ERROR(Status);
}
