// A driver whose entry point polls in one way, chosen when it is built
// (POLLING, one of the names below), each made to tempt a skip of polls that
// would not be exact: reads that repeat without being a loop's turns, loops
// that count their turns or do more than poll. Built for both images, at -O0
// and -O2, so that the loop's state lies in registers and in memory: the stack,
// a pool block, the module's globals. The entry reports what it saw as post
// codes (port 0xE8), so that a wrongly skipped turn shows in the report. The
// waits on the PM timer tempt the reads its port-read primitive answers on
// its own past something they must not step over.
#include <Library/BaseLib.h>
#include <Uefi.h>

namespace {

enum Polling {
  PlainWait,            // waits on line status, doing nothing else: the loop the skip is for
  TwoPlainReads,        // line control read twice in a row, on a UART nothing answers and on one that does
  UnclaimedLoop,        // a bounded loop reading a port nothing answers
  BoundInRegister,      // a bounded wait on line status, the bound a plain local
  BoundInMemory,        // the same with the bound a volatile local
  LoopWritesPort,       // a wait whose turns also write a port
  LoopCallsBootService, // a wait whose turns also call a boot service
  PmTimerPoll,          // a wait on the PM timer
  CountInPool,          // a wait counting its turns in a pool block
  CountInGlobal,        // a wait counting its turns in a module global
  PmTimerCallsBootService,  // a wait on the PM timer calling Stall now and then, some letting time pass
  PmTimerReadsOtherPort,    // a wait on the PM timer reading the line status now and then
  PmTimerThenFault,         // a wait on the PM timer, then a write through a null pointer
  PmTimerUntilWatchdog,     // a wait on the PM timer that never ends
};

constexpr UINTN kUart = 0x3F8;  // answering on the test board
constexpr UINTN kAbsentUart = 0x2F8;
constexpr UINTN kLineControl = 3;
constexpr UINTN kLineStatus = 5;
constexpr UINT8 kTransmitterEmpty = 0x40;
constexpr UINTN kPostCode = 0xE8;
constexpr UINTN kPmTimer = 0x408;

// A byte into the transmitter: the line status shows it busy for a frame.
void SendByte() { IoWrite8(kUart, 'x'); }

void Post(UINT32 value) { CpuIoWrite32(kPostCode, value); }

volatile UINT32 gTurns;
volatile UINT32 *volatile gNowhere = nullptr;

// Turns of a wait until the PM timer counted ticks past its first read; each
// turn calls between(turn).
template <typename Between>
UINT32 WaitOnPmTimer(UINT32 ticks, Between between) {
  UINT32 start = CpuIoRead32(kPmTimer);
  UINT32 turns = 0;
  while (((CpuIoRead32(kPmTimer) - start) & 0xFFFFFF) < ticks) {
    between(++turns);
  }
  return turns;
}

}  // namespace

// For a host program to call after the entry: a wait that counts its turns in
// the caller's memory, such as an out-parameter in the caller's frame.
extern "C" __attribute__((visibility("default"))) UINT32 EFIAPI CountTurnsInto(volatile UINT32 *turns) {
  SendByte();
  while ((IoRead8(kUart + kLineStatus) & kTransmitterEmpty) == 0) {
    *turns = *turns + 1;
  }
  return *turns;
}

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE,
                                                                                     EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  switch (POLLING) {
    case PlainWait:
      SendByte();
      while ((IoRead8(kUart + kLineStatus) & kTransmitterEmpty) == 0) {
      }
      Post(IoRead8(kUart + kLineStatus));
      break;
    case TwoPlainReads: {
      UINT32 absent = IoRead8(kAbsentUart + kLineControl);
      absent = absent << 8 | IoRead8(kAbsentUart + kLineControl);
      UINT32 present = IoRead8(kUart + kLineControl);
      present = present << 8 | IoRead8(kUart + kLineControl);
      Post(absent << 16 | present);
      break;
    }
    case UnclaimedLoop: {
      UINT32 turns = 0;
      while (turns < 3000 && IoRead8(kAbsentUart + kLineStatus) == 0xFF) {
        turns++;
      }
      Post(turns);
      break;
    }
    case BoundInRegister: {
      SendByte();
      UINT32 turns = 0;
      while (turns < 5 && (IoRead8(kUart + kLineStatus) & kTransmitterEmpty) == 0) {
        turns++;
      }
      Post(turns);
      break;
    }
    case BoundInMemory: {
      SendByte();
      volatile UINT32 turns = 0;
      while (turns < 5 && (IoRead8(kUart + kLineStatus) & kTransmitterEmpty) == 0) {
        turns = turns + 1;
      }
      Post(turns);
      break;
    }
    case LoopWritesPort:
      SendByte();
      while ((IoRead8(kUart + kLineStatus) & kTransmitterEmpty) == 0) {
        IoWrite8(0x80, 0x55);
      }
      break;
    case LoopCallsBootService:
      SendByte();
      while ((IoRead8(kUart + kLineStatus) & kTransmitterEmpty) == 0) {
        Bs->Stall(0);
      }
      break;
    case PmTimerPoll: {
      UINT32 start = CpuIoRead32(kPmTimer);
      UINT32 turns = 0;
      while (((CpuIoRead32(kPmTimer) - start) & 0xFFFFFF) < 1000) {
        turns++;
      }
      Post(turns);
      break;
    }
    case CountInPool: {
      volatile UINT32 *turns = nullptr;
      if (Bs->AllocatePool(EfiBootServicesData, sizeof *turns, (VOID **)&turns) != EFI_SUCCESS) {
        return EFI_OUT_OF_RESOURCES;
      }
      *turns = 0;
      SendByte();
      while ((IoRead8(kUart + kLineStatus) & kTransmitterEmpty) == 0) {
        *turns = *turns + 1;
      }
      Post(*turns);
      break;
    }
    case PmTimerCallsBootService:
      Post(WaitOnPmTimer(1000, [Bs](UINT32 turn) {
        if (turn % 16 == 0) {
          Bs->Stall(turn % 64 == 0 ? 1 : 0);
        }
      }));
      break;
    case PmTimerReadsOtherPort: {
      UINT32 line = 0;
      Post(WaitOnPmTimer(1000, [&line](UINT32 turn) {
        if (turn % 8 == 0) {
          line += IoRead8(kUart + kLineStatus);
        }
      }));
      Post(line);
      break;
    }
    case PmTimerThenFault:
      *gNowhere = WaitOnPmTimer(1000, [](UINT32) {});
      break;
    case PmTimerUntilWatchdog:
      WaitOnPmTimer(0x1000000, [](UINT32) {});
      break;
    case CountInGlobal:
      SendByte();
      while ((IoRead8(kUart + kLineStatus) & kTransmitterEmpty) == 0) {
        gTurns = gTurns + 1;
      }
      Post(gTurns);
      break;
  }
  return EFI_SUCCESS;
}
