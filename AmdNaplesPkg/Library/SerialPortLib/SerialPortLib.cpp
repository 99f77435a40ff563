// The two-UART serial debug port: every byte goes to the UART at 0x3F8 and then
// to the one at 0x2F8, 8N1, at the baud rate CMOS byte 0x6F selects. The Super
// I/O hook routes both UARTs when neither is on yet; the register-base discovery
// gates every operation and, when the build names a PCI UART, finds and enables
// it behind its PCI-to-PCI bridges.
#include <Library/BaseLib.h>
#include <Library/PciCf8Lib.h>
#include <Library/SerialPortLib.h>

// Build settings; a test variant may set them with -D.
#ifndef SERIAL_REGISTER_BASE
#define SERIAL_REGISTER_BASE 0x3F8ULL
#endif
#ifndef SERIAL_LINE_CONTROL
#define SERIAL_LINE_CONTROL 0x03
#endif
#ifndef SERIAL_FIFO_CONTROL
#define SERIAL_FIFO_CONTROL 0x07
#endif
#ifndef SERIAL_EXTENDED_FIFO_SIZE
#define SERIAL_EXTENDED_FIFO_SIZE 64
#endif
#ifndef SERIAL_REGISTER_STRIDE
#define SERIAL_REGISTER_STRIDE 1
#endif
#ifndef SERIAL_MEMORY_MAPPED
#define SERIAL_MEMORY_MAPPED 0
#endif
#ifndef SERIAL_FLOW_CONTROL
#define SERIAL_FLOW_CONTROL 0
#endif
#ifndef SERIAL_CABLE_DETECT
#define SERIAL_CABLE_DETECT 0
#endif
// {device, function, power-management register offset} entries: the bridges
// from bus 0 down, then the UART, then the terminator (device 0xFF). The inner
// braces may be left out.
#ifndef SERIAL_PCI_UART_DEVICES
#define SERIAL_PCI_UART_DEVICES {0xFF, 0x00, 0x0000}
#endif

namespace {
struct PciUartDevice {
  UINT8 Device;  // 0xFF ends the list
  UINT8 Function;
  UINT16 PowerManagementOffset;  // 0: none
};
static_assert(sizeof(PciUartDevice) == 4, "PCI UART device entry");

constexpr UINT8 kEndOfList = 0xFF;
// A build setting may give the entries flat, which clang would warn about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-braces"
constexpr PciUartDevice kPciUartDevices[] = {SERIAL_PCI_UART_DEVICES};
#pragma GCC diagnostic pop

constexpr UINTN CountPciUartDevices() {
  UINTN Count = 0;
  while (kPciUartDevices[Count].Device != kEndOfList) {
    Count++;
  }
  return Count;
}

constexpr UINTN kPciUartDeviceCount = CountPciUartDevices();
constexpr UINT64 kRegisterBase = SERIAL_REGISTER_BASE;
constexpr UINT8 kLineControl = SERIAL_LINE_CONTROL;
constexpr UINT8 kFifoControl = SERIAL_FIFO_CONTROL;
constexpr UINT32 kExtendedFifoSize = SERIAL_EXTENDED_FIFO_SIZE;
constexpr UINT32 kRegisterStride = SERIAL_REGISTER_STRIDE;
constexpr bool kMemoryMapped = SERIAL_MEMORY_MAPPED != 0;
constexpr bool kFlowControl = SERIAL_FLOW_CONTROL != 0;
constexpr bool kCableDetect = SERIAL_CABLE_DETECT != 0;

constexpr UINTN kUartBases[] = {0x3F8, 0x2F8};

// UART registers (offsets) and bits.
constexpr UINTN kTransmitHolding = 0;  // divisor latch low while the latch is open
constexpr UINTN kDivisorHigh = 1;
constexpr UINTN kInterruptId = 2;  // FIFO control on write
constexpr UINTN kFifoControlRegister = 2;
constexpr UINTN kLineControlRegister = 3;
constexpr UINTN kModemControl = 4;
constexpr UINTN kLineStatus = 5;
constexpr UINTN kModemStatus = 6;
constexpr UINT8 kDivisorLatch = 0x80;
constexpr UINT8 kHoldingEmpty = 0x20;
constexpr UINT8 kTransmitterEmpty = 0x40;
constexpr UINT8 kFifosOn = 0xC0;
constexpr UINT8 kClearToSend = 0x10;
constexpr UINT8 kDataSetReady = 0x20;
constexpr UINT8 kFifoBits = 0x21;  // FIFO enable, 64-byte FIFO

// CMOS byte 0x6F bits 2:1 choose the baud rate.
constexpr UINT8 kCmosIndexPort = 0x70;
constexpr UINT8 kCmosDataPort = 0x71;
constexpr UINT8 kCmosBaudIndex = 0x6F;
constexpr UINT32 kBaudRates[] = {115200, 57600, 19200, 9600};

// Super I/O: routes logical devices 3 and 2 to 0x3F8 (IRQ 4) and 0x2F8 (IRQ 3).
constexpr UINT16 kSuperIoIndex = 0x4E;
constexpr UINT16 kSuperIoData = 0x4F;
constexpr UINT8 kLogicalDeviceSelect = 0x07;
constexpr UINT8 kActivate = 0x30;
constexpr UINT8 kUartEnableTable[][2] = {
    {0x07, 0x03}, {0x60, 0x03}, {0x61, 0xF8}, {0x70, 0x04}, {0x30, 0x01},
    {0x07, 0x02}, {0x60, 0x02}, {0x61, 0xF8}, {0x70, 0x03}, {0x30, 0x01},
};

UINT8 ReadRegister(UINTN Base, UINTN Offset) {
  UINTN Address = Base + Offset * kRegisterStride;
  return kMemoryMapped ? MmioRead8(Address) : IoRead8(Address);
}

void WriteRegister(UINTN Base, UINTN Offset, UINT8 Value) {
  UINTN Address = Base + Offset * kRegisterStride;
  if (kMemoryMapped) {
    MmioWrite8(Address, Value);
  } else {
    IoWrite8(Address, Value);
  }
}

bool TransmitReady(UINTN Base) {
  if (!kFlowControl) {
    return true;
  }
  UINT8 Lines = ReadRegister(Base, kModemStatus) & (kClearToSend | kDataSetReady);
  if (kCableDetect) {
    return Lines == (kClearToSend | kDataSetReady);
  }
  return Lines != kDataSetReady;
}

void WaitForLineStatus(UINTN Base, UINT8 Bits) {
  while ((ReadRegister(Base, kLineStatus) & Bits) != Bits) {
  }
}

UINT8 SelectLogicalDeviceAndReadActivation(UINT8 LogicalDevice) {
  IoWrite8(kSuperIoIndex, kLogicalDeviceSelect);
  IoWrite8(kSuperIoData, LogicalDevice);
  IoWrite8(kSuperIoIndex, kActivate);
  return IoRead8(kSuperIoData);
}

// Routes both UARTs unless one of them is already active (only the value 1
// counts as active).
EFI_STATUS SuperIoUartEnable() {
  UINT8 Uart3 = SelectLogicalDeviceAndReadActivation(3);
  UINT8 Uart2 = SelectLogicalDeviceAndReadActivation(2);
  if (Uart3 == 1 || Uart2 == 1) {
    return EFI_SUCCESS;
  }
  for (const auto &Pair : kUartEnableTable) {
    IoWrite8(kSuperIoIndex, Pair[0]);
    IoWrite8(kSuperIoData, Pair[1]);
  }
  return EFI_SUCCESS;
}

// The walk to a UART behind PCI-to-PCI bridges; built only when the build names one.
template <UINTN DeviceCount>
struct PciUartDiscovery {
  // PCI-to-PCI bridge and function configuration registers.
  static constexpr UINTN kCommand = 0x04;
  static constexpr UINTN kFirstBar = 0x10;
  static constexpr UINTN kBarCount = 6;
  static constexpr UINTN kSecondaryBus = 0x19;
  static constexpr UINTN kSubordinateBus = 0x1A;
  static constexpr UINTN kIoBase = 0x1C;
  static constexpr UINTN kIoLimit = 0x1D;
  static constexpr UINTN kMemoryBase = 0x20;
  static constexpr UINTN kMemoryLimit = 0x22;
  static constexpr UINTN kIoBaseUpper = 0x30;
  static constexpr UINTN kIoLimitUpper = 0x32;
  static constexpr UINT16 kDecode = kMemoryMapped ? 0x02 : 0x01;  // memory or I/O space enable
  static constexpr UINT32 kBarMask = kMemoryMapped ? 0xFFFFFFF0 : 0xFFFFFFF8;
  static constexpr UINT16 kPowerStateMask = 0x03;

  // Puts a function in power state D0 when its power-management register says otherwise.
  static bool ForceD0(UINTN Function, UINT16 PowerManagementOffset) {
    if (PowerManagementOffset == 0 || (PciRead16(Function + PowerManagementOffset) & kPowerStateMask) == 0) {
      return false;
    }
    PciAnd16(Function + PowerManagementOffset, static_cast<UINT16>(~kPowerStateMask));
    return true;
  }

  // A bridge's I/O window (4 KB units) or memory window (64 KB units).
  static void ReadBridgeWindow(UINTN Bridge, UINT32 *Base, UINT32 *Limit) {
    if (kMemoryMapped) {
      *Limit = PciRead16(Bridge + kMemoryLimit) & 0xFFF0;
      *Base = PciRead16(Bridge + kMemoryBase) & 0xFFF0;
      return;
    }
    UINT8 LimitLow = PciRead8(Bridge + kIoLimit);
    *Limit = LimitLow >> 4;
    if ((LimitLow & 0x01) != 0) {
      *Limit |= static_cast<UINT32>(PciRead16(Bridge + kIoLimitUpper)) << 4;
    }
    UINT8 BaseLow = PciRead8(Bridge + kIoBase);
    *Base = BaseLow >> 4;
    if ((BaseLow & 0x01) != 0) {
      *Base |= static_cast<UINT32>(PciRead16(Bridge + kIoBaseUpper)) << 4;
    }
  }

  // The UART behind its bridges: checks the bus numbers and windows down the
  // chain, finds (or assigns) the UART's base-address register, and turns on
  // decoding and D0 in the UART and then in every bridge. 0 when anything is off.
  static UINT64 Base() {
    constexpr UINTN BridgeCount = DeviceCount - 1;
    UINTN Bus = 0;
    UINT32 ParentBase = 0;
    UINT32 ParentLimit = kMemoryMapped ? 0xFFF0 : 0xF;
    for (UINTN Index = 0; Index < BridgeCount; Index++) {
      UINTN Bridge = PCI_CF8_LIB_ADDRESS(Bus, kPciUartDevices[Index].Device, kPciUartDevices[Index].Function, 0);
      UINT8 Secondary = PciRead8(Bridge + kSecondaryBus);
      UINT8 Subordinate = PciRead8(Bridge + kSubordinateBus);
      if (Secondary == 0 || Secondary > Subordinate) {
        return 0;
      }
      UINT32 WindowBase = 0;
      UINT32 WindowLimit = 0;
      ReadBridgeWindow(Bridge, &WindowBase, &WindowLimit);
      if (WindowLimit < WindowBase || WindowBase < ParentBase || WindowBase > ParentLimit ||
          WindowLimit > ParentLimit) {
        return 0;
      }
      ParentBase = WindowBase;
      ParentLimit = WindowLimit;
      Bus = Secondary;
    }

    const PciUartDevice &Uart = kPciUartDevices[BridgeCount];
    UINTN Function = PCI_CF8_LIB_ADDRESS(Bus, Uart.Device, Uart.Function, 0);
    UINTN Bar = 0;
    UINT32 BarValue = 0;
    for (UINTN Index = 0; Index < kBarCount; Index++) {
      UINT32 Value = PciRead32(Function + kFirstBar + Index * 4);
      if (((Value & 0x01) != 0) != kMemoryMapped) {
        Bar = kFirstBar + Index * 4;
        BarValue = Value;
        break;
      }
    }
    if (Bar == 0) {
      return 0;
    }
    UINT64 UartBase = BarValue & kBarMask;
    if (UartBase == 0) {
      UartBase = kRegisterBase & kBarMask;
      PciWrite32(Function + Bar, static_cast<UINT32>(UartBase));
    }
    UINT64 BaseUnit = kMemoryMapped ? ((UartBase >> 16) & 0xFFF0) : (UartBase >> 12);
    if (BaseUnit < ParentBase || BaseUnit > ParentLimit) {
      return 0;
    }

    PciOr16(Function + kCommand, kDecode);
    if (ForceD0(Function, Uart.PowerManagementOffset)) {
      WriteRegister(UartBase, kFifoControlRegister, kFifoControl & kFifoBits);
    }

    Bus = 0;
    for (UINTN Index = 0; Index < BridgeCount; Index++) {
      UINTN Bridge = PCI_CF8_LIB_ADDRESS(Bus, kPciUartDevices[Index].Device, kPciUartDevices[Index].Function, 0);
      PciOr16(Bridge + kCommand, kDecode);
      ForceD0(Bridge, kPciUartDevices[Index].PowerManagementOffset);
      Bus = PciRead8(Bridge + kSecondaryBus);
    }
    return UartBase;
  }
};

// The UART register base: the build setting, or the PCI UART's; 0 for none.
UINT64 GetSerialRegisterBase() {
  if constexpr (kPciUartDeviceCount == 0) {
    return kRegisterBase;
  } else {
    return PciUartDiscovery<kPciUartDeviceCount>::Base();
  }
}

UINT32 BurstSize() {
  if ((kFifoControl & 0x01) == 0) {
    return 1;
  }
  return (kFifoControl & 0x20) == 0 ? 16 : kExtendedFifoSize;
}

UINT16 DivisorFromCmos() {
  IoWrite8(kCmosIndexPort, kCmosBaudIndex);
  UINT8 Selection = IoRead8(kCmosDataPort);
  return static_cast<UINT16>(115200 / kBaudRates[(Selection & 0x06) >> 1]);
}

void ProgramUart(UINTN Base) {
  UINT8 LineControl = ReadRegister(Base, kLineControlRegister);
  bool Programmed = (LineControl & 0x3F) == (kLineControl & 0x3F);

  WriteRegister(Base, kLineControlRegister, ReadRegister(Base, kLineControlRegister) | kDivisorLatch);
  UINT16 Current = static_cast<UINT16>(ReadRegister(Base, kDivisorHigh) << 8);
  Current |= ReadRegister(Base, kTransmitHolding);
  WriteRegister(Base, kLineControlRegister, ReadRegister(Base, kLineControlRegister) & ~kDivisorLatch);

  UINT16 Divisor = DivisorFromCmos();
  if (Programmed && Current == Divisor) {
    return;
  }
  WaitForLineStatus(Base, kHoldingEmpty | kTransmitterEmpty);
  WriteRegister(Base, kLineControlRegister, kDivisorLatch);
  WriteRegister(Base, kDivisorHigh, static_cast<UINT8>(Divisor >> 8));
  WriteRegister(Base, kTransmitHolding, static_cast<UINT8>(Divisor));
  WriteRegister(Base, kLineControlRegister, kLineControl & 0x3F);
  WriteRegister(Base, kFifoControlRegister, 0x00);
  WriteRegister(Base, kFifoControlRegister, kFifoControl & kFifoBits);
  WriteRegister(Base, kModemControl, 0x00);
}
}  // namespace

EFI_STATUS SerialPortInitialize(void) {
  EFI_STATUS Status = SuperIoUartEnable();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (GetSerialRegisterBase() == 0) {
    return EFI_DEVICE_ERROR;
  }
  for (UINTN Base : kUartBases) {
    ProgramUart(Base);
  }
  return EFI_SUCCESS;
}

UINTN SerialPortWrite(const UINT8 *Buffer, UINTN NumberOfBytes) {
  if (Buffer == NULL) {
    return 0;
  }
  if (GetSerialRegisterBase() == 0) {
    return 0;
  }
  if (NumberOfBytes == 0) {
    for (UINTN Base : kUartBases) {
      WaitForLineStatus(Base, kHoldingEmpty | kTransmitterEmpty);
    }
    for (UINTN Base : kUartBases) {
      while (!TransmitReady(Base)) {
      }
    }
    return 0;
  }

  const UINT32 Burst = BurstSize();
  UINTN Result = NumberOfBytes;
  while (NumberOfBytes > 0) {
    // FIFOs found off: the rest of the text is dropped on both UARTs.
    if ((ReadRegister(GetSerialRegisterBase(), kInterruptId) & kFifosOn) == 0) {
      return 0;
    }
    for (UINTN Base : kUartBases) {
      WaitForLineStatus(Base, kTransmitterEmpty);
    }
    for (UINT32 Index = 0; Index < Burst && NumberOfBytes > 0; Index++) {
      while (!TransmitReady(kUartBases[0]) && !TransmitReady(kUartBases[1])) {
      }
      for (UINTN Base : kUartBases) {
        WriteRegister(Base, kTransmitHolding, *Buffer);
      }
      Buffer++;
      NumberOfBytes--;
    }
  }
  return Result;
}

EFI_STATUS EFIAPI SerialPortLibConstructor(void) { return SerialPortInitialize(); }
