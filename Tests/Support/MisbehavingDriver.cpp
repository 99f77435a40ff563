// A driver that misbehaves in its entry point in one way, chosen when it is
// built (MISBEHAVIOUR, one of the names below): the images sbsim must survive.
// Pointers and flags are read from volatile variables, so that the compiler
// emits the access itself rather than a trap of its own for what it can prove.
#include <Library/BaseMemoryLib.h>
#include <Uefi.h>

namespace {

enum Misbehaviour {
  NullRead,
  NullWrite,
  WildCall,
  CopyFromNull,      // the boot service CopyMem
  KitCopyFromNull,   // the image's own CopyMem
  DivideByZero,
  IllegalInstruction,
  StackOverflow,
  OverrunAfter,
  OverrunBefore,
  UseAfterFree,
  DoubleFree,
  SpinLoop,
  StallForever,
  AllocateAtHighLevel,
  NotifyNullWrite,  // in a notification, run by SignalEvent inside the entry's call
};

UINT8 *volatile gNull = nullptr;
volatile UINTN gWildAddress = 0x10;
volatile UINTN gZero = 0;
volatile bool gSpin = true;

UINTN Recurse(UINTN depth) {
  volatile UINT8 frame[256];
  frame[0] = static_cast<UINT8>(depth);
  return gSpin ? Recurse(depth + 1) + frame[0] : depth;
}

VOID EFIAPI WriteNull(EFI_EVENT, VOID *) { *gNull = 1; }

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE,
                                                                                     EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  UINT8 Buffer[16];
  UINT8 *Block = nullptr;
  switch (MISBEHAVIOUR) {
    case NullRead: return *gNull;
    case NullWrite: *gNull = 1; break;
    case WildCall: reinterpret_cast<void (*)()>(gWildAddress)(); break;
    case CopyFromNull: Bs->CopyMem(Buffer, gNull, sizeof Buffer); return Buffer[0];
    case KitCopyFromNull: CopyMem(Buffer, gNull, sizeof Buffer); return Buffer[0];
    case DivideByZero: return 100 / gZero;
    case IllegalInstruction: __builtin_trap();
    case StackOverflow: return Recurse(0);
    case OverrunAfter:
      Bs->AllocatePool(EfiBootServicesData, 32, reinterpret_cast<VOID **>(&Block));
      Block[32] = 0;
      Bs->FreePool(Block);
      break;
    case OverrunBefore:
      Bs->AllocatePool(EfiBootServicesData, 32, reinterpret_cast<VOID **>(&Block));
      Block[-4] = 0;
      Bs->FreePool(Block);
      break;
    case UseAfterFree:
      Bs->AllocatePool(EfiBootServicesData, 32, reinterpret_cast<VOID **>(&Block));
      Bs->FreePool(Block);
      Block[8] = 0;
      break;
    case DoubleFree:
      Bs->AllocatePool(EfiBootServicesData, 32, reinterpret_cast<VOID **>(&Block));
      Bs->FreePool(Block);
      Bs->FreePool(Block);
      break;
    case SpinLoop:
      while (gSpin) {
      }
      break;
    case StallForever: Bs->Stall(~UINTN{0}); break;
    case AllocateAtHighLevel: {
      EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
      Bs->AllocatePool(EfiBootServicesData, 32, reinterpret_cast<VOID **>(&Block));
      Bs->RestoreTPL(Old);
      Bs->FreePool(Block);
      break;
    }
    case NotifyNullWrite: {
      EFI_EVENT Event = nullptr;
      Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WriteNull, nullptr, &Event);
      Bs->SignalEvent(Event);
      break;
    }
  }
  return EFI_SUCCESS;
}
