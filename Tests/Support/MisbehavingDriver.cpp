// A driver that misbehaves in its entry point in one way, chosen when it is
// built (MISBEHAVIOUR, one of the names below): the images sbsim must survive.
// Pointers and flags are read from volatile variables, so that the compiler
// emits the access itself rather than a trap of its own for what it can prove.
#include <Library/BaseMemoryLib.h>
#include <Protocol/DebugMask.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SbServiceProtocol.h>
#include <Protocol/SiblingProtocols.h>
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
  // Pointers handed to services that they may not read or write: each is
  // refused as the caller's error, and the call fails.
  WildGuid,               // LocateProtocol's GUID
  WildInterfaceOut,       // LocateProtocol's out-parameter
  WildHandleOut,          // InstallProtocolInterface's handle
  WildDevicePath,         // LocateDevicePath's path
  EndlessDevicePath,      // a path of pool whose nodes never end
  SetMemOverSystemTable,  // the host's tables are read-only to the image
  CopyMemOverBootServices,
  WildPortCount,          // a sibling protocol's out-parameter
  WildThis,               // a sibling protocol called with a This that is no interface
  // Function pointers that are no code the image may run: refused where they
  // are registered, or recorded and not called where the host calls them.
  NotifyInPool,        // a notification function that is a pool block
  NotifyInHostCode,    // one inside a host function, past its first instruction
  DebugMaskInPool,     // a protocol member the host calls
  DebugMaskUnloaded,   // one left in the image by an entry that fails
  // Protocol members the host calls that write beyond their out-parameter.
  DebugMaskWritesBeyond,  // GetDebugMask's mask
  GetGpioWritesBeyond,    // GetGpio's value, of a service protocol of this driver's own
  // Loads on the machine that are within the rules: the run ends normally.
  AllocationChurn,  // a million small allocations, each freed before the next
  AllocateHuge,     // one allocation of 3.75 GiB, more than the machine has
  LargeBlocks,      // blocks written end to end while the pool commits more in the same call
  // Loops that never end, and that spend their time in the services.
  FreePoolLoop,    // a bad free after another: the run's fault limit ends it
  StallZeroLoop,   // no time passes and no port is touched: the host budget ends it
  SignalSelfLoop,  // a notification that signals itself again and lowers the TPL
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

VOID *Wild() { return reinterpret_cast<VOID *>(gWildAddress << 24); }  // 0x10000000

EFI_GUID gPortTableGuid = USB_PORT_TABLE_PROTOCOL_GUID;
EFI_GUID gDebugMaskGuid = EFI_DEBUG_MASK_PROTOCOL_GUID;
EFI_DEBUG_MASK_PROTOCOL gDebugMask;

EFI_STATUS EFIAPI GetDebugMask(EFI_DEBUG_MASK_PROTOCOL *, UINTN *Mask) {
  *Mask = 0;
  return EFI_SUCCESS;
}

// Writes 64 words from where the out-parameter is: what a member that takes
// it for an array, or for a larger type, does to its caller's memory.
VOID WriteBeyond(VOID *Out) {
  auto *volatile Words = static_cast<UINTN *>(Out);
  for (UINTN Word = 0; Word < 64; Word++) {
    Words[Word] = 0x5A5A5A5A5A5A5A5Aull;
  }
}

EFI_STATUS EFIAPI GetDebugMaskBeyond(EFI_DEBUG_MASK_PROTOCOL *, UINTN *Mask) {
  WriteBeyond(Mask);
  return EFI_SUCCESS;
}

EFI_GUID gSbServiceGuid = ORVA_SB_SERVICE_PROTOCOL_GUID;
SbServiceProtocol gSbService;

SbUsbInfo *EFIAPI NoUsbInfo() { return nullptr; }  // read by the host after the script

EFI_STATUS EFIAPI GetGpioBeyond(SbServiceProtocol *, UINT32, BOOLEAN *Value) {
  WriteBeyond(Value);
  return EFI_SUCCESS;
}

VOID EFIAPI SignalSelf(EFI_EVENT Event, VOID *Context) {
  auto *Bs = static_cast<EFI_BOOT_SERVICES *>(Context);
  Bs->SignalEvent(Event);
  Bs->RestoreTPL(TPL_APPLICATION);  // runs it again, inside this one
}

EFI_STATUS CreateNotifying(EFI_BOOT_SERVICES *Bs, VOID *Function) {
  EFI_EVENT Event = nullptr;
  return Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, reinterpret_cast<EFI_EVENT_NOTIFY>(Function), nullptr,
                         &Event) == EFI_INVALID_PARAMETER
             ? EFI_SUCCESS
             : EFI_ABORTED;
}
EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE,
                                                                                     EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  UINT8 Buffer[16] = {};  // left as it is when a copy into it is refused
  UINT8 *Block = nullptr;
  switch (MISBEHAVIOUR) {
    case NullRead: {
      volatile UINT8 Value = *gNull;
      (void)Value;
      break;
    }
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
    case WildGuid: {
      VOID *Interface = nullptr;
      return Bs->LocateProtocol(static_cast<EFI_GUID *>(Wild()), nullptr, &Interface) == EFI_INVALID_PARAMETER
                 ? EFI_SUCCESS
                 : EFI_ABORTED;
    }
    case WildInterfaceOut:
      return Bs->LocateProtocol(&gPortTableGuid, nullptr, static_cast<VOID **>(Wild())) == EFI_INVALID_PARAMETER
                 ? EFI_SUCCESS
                 : EFI_ABORTED;
    case WildHandleOut:
      return Bs->InstallProtocolInterface(static_cast<EFI_HANDLE *>(Wild()), &gPortTableGuid, EFI_NATIVE_INTERFACE,
                                          nullptr) == EFI_INVALID_PARAMETER
                 ? EFI_SUCCESS
                 : EFI_ABORTED;
    case WildDevicePath: {
      auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Wild());
      EFI_HANDLE Device = nullptr;
      return Bs->LocateDevicePath(&gDevicePathGuid, &Path, &Device) == EFI_INVALID_PARAMETER ? EFI_SUCCESS
                                                                                             : EFI_ABORTED;
    }
    case EndlessDevicePath: {
      UINTN Bytes = 128 * 1024;
      Bs->AllocatePool(EfiBootServicesData, Bytes, reinterpret_cast<VOID **>(&Block));
      for (UINTN At = 0; At < Bytes; At += 4) {  // hardware nodes of four bytes, with no end node
        Block[At] = HARDWARE_DEVICE_PATH;
        Block[At + 1] = 1;
        Block[At + 2] = 4;
        Block[At + 3] = 0;
      }
      auto *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Block);
      EFI_HANDLE Device = nullptr;
      EFI_STATUS Status = Bs->LocateDevicePath(&gDevicePathGuid, &Path, &Device);
      Bs->FreePool(Block);
      return Status == EFI_INVALID_PARAMETER ? EFI_SUCCESS : EFI_ABORTED;
    }
    case SetMemOverSystemTable: Bs->SetMem(SystemTable, sizeof *SystemTable, 0); break;
    case CopyMemOverBootServices: {
      VOID *FreePool = reinterpret_cast<VOID *>(Bs->FreePool);
      Bs->CopyMem(&Bs->Stall, &FreePool, sizeof FreePool);
      break;
    }
    case WildPortCount:
    case WildThis: {
      UsbPortTableProtocol *Table = nullptr;
      Bs->LocateProtocol(&gPortTableGuid, nullptr, reinterpret_cast<VOID **>(&Table));
      UINT8 Count = 0;
      EFI_STATUS Status = MISBEHAVIOUR == WildThis
                              ? Table->GetPortCount(static_cast<UsbPortTableProtocol *>(Wild()), &Count)
                              : Table->GetPortCount(Table, static_cast<UINT8 *>(Wild()));
      return Status == EFI_INVALID_PARAMETER ? EFI_SUCCESS : EFI_ABORTED;
    }
    case NotifyInPool:
      Bs->AllocatePool(EfiBootServicesCode, 64, reinterpret_cast<VOID **>(&Block));
      return CreateNotifying(Bs, Block);
    case NotifyInHostCode: return CreateNotifying(Bs, reinterpret_cast<UINT8 *>(Bs->FreePool) + 1);
    case DebugMaskInPool:
    case DebugMaskUnloaded: {
      gDebugMask.Revision = 1;
      gDebugMask.GetDebugMask = GetDebugMask;
      if (MISBEHAVIOUR == DebugMaskInPool) {
        Bs->AllocatePool(EfiBootServicesCode, 64, reinterpret_cast<VOID **>(&Block));
        gDebugMask.GetDebugMask = reinterpret_cast<EFI_GET_DEBUG_MASK>(Block);
      }
      EFI_HANDLE Handle = nullptr;
      Bs->InstallProtocolInterface(&Handle, &gDebugMaskGuid, EFI_NATIVE_INTERFACE, &gDebugMask);
      return MISBEHAVIOUR == DebugMaskUnloaded ? EFI_UNSUPPORTED : EFI_SUCCESS;
    }
    case DebugMaskWritesBeyond: {
      gDebugMask.Revision = 1;
      gDebugMask.GetDebugMask = GetDebugMaskBeyond;
      EFI_HANDLE Handle = nullptr;
      return Bs->InstallProtocolInterface(&Handle, &gDebugMaskGuid, EFI_NATIVE_INTERFACE, &gDebugMask);
    }
    case GetGpioWritesBeyond: {
      gSbService.GetUsbInfo = NoUsbInfo;
      gSbService.GetGpio = GetGpioBeyond;
      EFI_HANDLE Handle = nullptr;
      return Bs->InstallProtocolInterface(&Handle, &gSbServiceGuid, EFI_NATIVE_INTERFACE, &gSbService);
    }
    case AllocationChurn:
      for (UINTN Round = 0; Round < 1000000; Round++) {
        if (Bs->AllocatePool(EfiBootServicesData, 24, reinterpret_cast<VOID **>(&Block)) != EFI_SUCCESS) {
          return EFI_OUT_OF_RESOURCES;
        }
        Block[0] = static_cast<UINT8>(Round);
        Bs->FreePool(Block);
      }
      break;
    case AllocateHuge:
      return Bs->AllocatePool(EfiBootServicesData, 0xF0000000, reinterpret_cast<VOID **>(&Block)) ==
                         EFI_OUT_OF_RESOURCES && Block == nullptr
                 ? EFI_SUCCESS
                 : EFI_ABORTED;
    case LargeBlocks: {
      UINT8 *Blocks[3] = {};
      for (UINT8 *&Large : Blocks) {
        if (Bs->AllocatePool(EfiBootServicesData, 700 * 1024, reinterpret_cast<VOID **>(&Large)) != EFI_SUCCESS) {
          return EFI_OUT_OF_RESOURCES;
        }
        SetMem(Large, 700 * 1024, 0x5A);
      }
      for (UINT8 *Large : Blocks) {
        Bs->FreePool(Large);
      }
      break;
    }
    case FreePoolLoop:
      for (UINTN Round = 0; Round < 5000000; Round++) {
        Bs->FreePool(Wild());
      }
      break;
    case StallZeroLoop:
      while (gSpin) {
        Bs->Stall(0);
      }
      break;
    case SignalSelfLoop: {
      EFI_EVENT Event = nullptr;
      Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalSelf, Bs, &Event);
      Bs->SignalEvent(Event);
      break;
    }
  }
  return EFI_SUCCESS;
}
