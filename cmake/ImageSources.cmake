# The driver image: its sources and the one list of flags both of its builds
# compile them with (the host image here, the firmware image in its own build,
# cmake/FirmwareImage). SB_SOURCE_ROOT is the top of the tree.

set(SB_IMAGE_INCLUDE_DIRS
  ${SB_SOURCE_ROOT}/Platform/Include
  ${SB_SOURCE_ROOT}/AmdNaplesPkg/Include
  ${SB_SOURCE_ROOT}/AmdNaplesModulePkg/Include)

# The kit routines that host programs (the simulator and the tests) use too:
# freestanding code with no dependency on the boot services.
set(SB_KIT_HOST_SOURCES
  ${SB_SOURCE_ROOT}/Platform/Kit/BaseMemory.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/String.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathNodes.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathText.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathTextAcpi.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathTextFields.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathTextHardware.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathTextLayout.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathTextMedia.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathTextMessaging.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathTextNetwork.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathTextSas.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathTextVendor.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathTextWriting.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/Print.cpp)

set(SB_IMAGE_SOURCES
  ${SB_KIT_HOST_SOURCES}
  ${SB_SOURCE_ROOT}/Platform/Kit/AcpiTimer.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/BootServicesTable.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/CompilerIntrinsics.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/DevicePathConvert.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/IoLib.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/MemoryAllocation.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/PlatformGuids.cpp
  ${SB_SOURCE_ROOT}/Platform/Kit/UefiLib.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesPkg/Library/BoardRegisterLib/BoardRegisterLib.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesPkg/Library/DebugLevelLib/DebugLevelLib.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesPkg/Library/DebugLib/DebugLib.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesPkg/Library/OrvaFchGpioLib/OrvaFchGpioLib.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesPkg/Library/PciCf8Lib/PciCf8Lib.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesPkg/Library/SerialPortLib/SerialPortLib.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesModulePkg/Library/ModuleGuids/ModuleGuids.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/CsmUsbReport.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/GpioServices.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/ModuleEntry.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/SbServiceProtocolDxe.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/SetupAttributes.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/UsbDisablePolicy.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/UsbHcLocations.cpp
  ${SB_SOURCE_ROOT}/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/UsbInfo.cpp)
# The CPU primitives as instructions; the host image imports them instead.
set(SB_X64_CPU_SOURCES ${SB_SOURCE_ROOT}/Platform/Cpu/X64/CpuX64.cpp)

# Freestanding C++: no standard library or headers, no exceptions, no RTTI, no
# guarded statics, no stack protector (there is no runtime to report to).
set(SB_IMAGE_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -nostdinc -fno-stack-protector -fno-threadsafe-statics
  -fno-builtin -fno-common)

# Test drivers that misbehave one way each (Tests/Support/MisbehavingDriver.cpp),
# built as host images by the tests and as firmware images by the firmware
# build, with the kit routines they use.
set(SB_MISBEHAVIOURS NullRead NullWrite WildCall CopyFromNull KitCopyFromNull DivideByZero IllegalInstruction
    StackOverflow OverrunAfter OverrunBefore UseAfterFree DoubleFree SpinLoop StallForever AllocateAtHighLevel
    NotifyNullWrite WildGuid WildInterfaceOut WildHandleOut WildDevicePath EndlessDevicePath SetMemOverSystemTable
    CopyMemOverBootServices WildPortCount WildThis NotifyInPool NotifyInHostCode DebugMaskInPool DebugMaskUnloaded
    DebugMaskWritesBeyond GetGpioWritesBeyond AllocationChurn AllocateHuge LargeBlocks FreePoolLoop StallZeroLoop SignalSelfLoop)
set(SB_MISBEHAVING_SOURCES ${SB_SOURCE_ROOT}/Tests/Support/MisbehavingDriver.cpp
    ${SB_SOURCE_ROOT}/Platform/Kit/BaseMemory.cpp ${SB_SOURCE_ROOT}/Platform/Kit/CompilerIntrinsics.cpp)
