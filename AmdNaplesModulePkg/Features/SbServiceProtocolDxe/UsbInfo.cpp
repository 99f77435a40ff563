// The USB information record's refresh.
#include "SbServiceProtocolDxe.h"

#include <Library/BaseMemoryLib.h>

void RefreshSbUsbInfo(SbUsbInfo *Info) { ZeroMem(Info, sizeof(*Info)); }
