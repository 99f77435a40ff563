// 16- and 32-bit port input and output: the processor's accesses, with the
// alignment the callers owe checked first.
#define DEBUG_SOURCE_PATH "Platform\\Kit\\IoLib"
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINT16 IoRead16(UINTN Port) {
  ASSERT((Port & 1) == 0);
  return CpuIoRead16(Port);
}

UINT32 IoRead32(UINTN Port) {
  ASSERT((Port & 3) == 0);
  return CpuIoRead32(Port);
}

UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  ASSERT((Port & 1) == 0);
  return CpuIoWrite16(Port, Value);
}

UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  ASSERT((Port & 3) == 0);
  return CpuIoWrite32(Port, Value);
}
