// Busy waits on the ACPI power-management timer. The timer's I/O block is at
// a fixed port base, so no PCI look-up is made; the 24-bit count wraps about
// every 4.7 s, which the delay loop survives by summing the distance of each
// read from the one before.
#define DEBUG_SOURCE_PATH "Platform\\Kit\\AcpiTimer"
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/TimerLib.h>

namespace {
constexpr UINT16 kPmTimerPortBase = 0x400;
constexpr UINT16 kPmTimerBarOffset = 0;  // 0: the port base is fixed, no PCI look-up
constexpr UINT16 kPmTimerOffset = 8;
constexpr UINT64 kPmTimerFrequencyHz = 3579545;
constexpr UINT32 kPmTimerCountMask = 0xFFFFFF;

UINT64 TicksFor(UINTN MicroSeconds) {
  // Split so that no product overflows, and round up. One tick more is counted
  // because the first read may fall at the very end of its tick: the wait is
  // never shorter than asked.
  UINT64 Seconds = MicroSeconds / 1000000;
  UINT64 Remainder = MicroSeconds % 1000000;
  return Seconds * kPmTimerFrequencyHz + (Remainder * kPmTimerFrequencyHz + 999999) / 1000000 + 1;
}

UINT32 ReadCount() { return IoRead32(kPmTimerPortBase + kPmTimerOffset) & kPmTimerCountMask; }
}  // namespace

EFI_STATUS EFIAPI AcpiTimerLibConstructor(void) {
  ASSERT(kPmTimerPortBase != 0xFFFF);
  ASSERT(kPmTimerBarOffset != 0xFFFF);
  return EFI_SUCCESS;
}

UINTN MicroSecondDelay(UINTN MicroSeconds) {
  UINT64 Ticks = TicksFor(MicroSeconds);
  UINT32 Previous = ReadCount();
  UINT64 Elapsed = 0;
  while (Elapsed < Ticks) {
    UINT32 Now = ReadCount();
    Elapsed += (Now - Previous) & kPmTimerCountMask;
    Previous = Now;
  }
  return MicroSeconds;
}
