# Cross-compiling the firmware image: a PE32+ EFI boot-service driver for
# x86-64, compiled by clang for the UEFI calling convention and linked by
# lld-link. The flags here are those of the target's ABI; the image's own flags
# are the host image's (cmake/ImageSources.cmake).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

find_program(SB_CLANGXX clang++ REQUIRED)
find_program(SB_LLD_LINK lld-link REQUIRED)
set(CMAKE_CXX_COMPILER ${SB_CLANGXX})
set(CMAKE_LINKER ${SB_LLD_LINK})
# Nothing can be linked before the image itself: there is no C runtime.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# UEFI on x86-64: the Microsoft x64 calling convention and COFF objects, UTF-16
# wide characters, no red zone (interrupts use the stack), no stack probes.
set(CMAKE_CXX_FLAGS_INIT "--target=x86_64-unknown-windows -fshort-wchar -mno-red-zone -mno-stack-arg-probe")
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> /nologo /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint /nodefaultlib /machine:x64 /dynamicbase /opt:ref /opt:icf <LINK_FLAGS> /out:<TARGET> <OBJECTS>")
