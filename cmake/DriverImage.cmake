# The driver image, built twice from the same sources:
#  - the host image, an ELF shared object that the simulator loads for every boot,
#    whose only undefined symbols are the CPU primitives;
#  - the firmware image, a PE32+ EFI boot-service driver built with clang and lld-link.
# Both are freestanding: no C++ standard library, no exceptions, no RTTI.

set(SB_IMAGE_INCLUDE_DIRS
  ${CMAKE_SOURCE_DIR}/Platform/Include
  ${CMAKE_SOURCE_DIR}/AmdNaplesPkg/Include
  ${CMAKE_SOURCE_DIR}/AmdNaplesModulePkg/Include)

file(GLOB SB_IMAGE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/Platform/Kit/*.cpp
  ${CMAKE_SOURCE_DIR}/AmdNaplesPkg/Library/*/*.cpp
  ${CMAKE_SOURCE_DIR}/AmdNaplesModulePkg/Features/SbServiceProtocolDxe/*.cpp)
file(GLOB SB_X64_CPU_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Platform/Cpu/X64/*.cpp)

set(SB_FREESTANDING_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -nostdinc -fno-stack-protector -fno-threadsafe-statics
  -fno-builtin -fno-common)

# add_host_image(NAME [DEFINES d1 d2 ...] [SOURCES s1 s2 ...]): one host image;
# variants with other build settings serve the tests of those settings. SOURCES
# replaces the driver's sources, for test images of other drivers.
function(add_host_image name)
  cmake_parse_arguments(ARG "" "" "DEFINES;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${SB_IMAGE_SOURCES})
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${name} PRIVATE ${SB_IMAGE_INCLUDE_DIRS})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  target_compile_options(${name} PRIVATE ${SB_FREESTANDING_FLAGS} -funwind-tables
    $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_options(${name} PRIVATE -nostdlib -Wl,--eh-frame-hdr -Wl,-z,now)
endfunction()

add_host_image(SbServiceProtocolDxe)

if(SB_BUILD_FIRMWARE_IMAGE)
  find_program(SB_CLANGXX clang++ REQUIRED)
  find_program(SB_LLD_LINK lld-link REQUIRED)
  set(SB_FIRMWARE_FLAGS
    --target=x86_64-unknown-windows -ffreestanding -fshort-wchar -mno-red-zone -fno-exceptions -fno-rtti
    -nostdinc -fno-builtin -mno-stack-arg-probe -fno-threadsafe-statics -std=c++20 -O2
    -Wall -Wextra -Werror)
  set(SB_FIRMWARE_INCLUDE_FLAGS)
  foreach(dir ${SB_IMAGE_INCLUDE_DIRS})
    list(APPEND SB_FIRMWARE_INCLUDE_FLAGS -I${dir})
  endforeach()
  set(SB_FIRMWARE_OBJECTS)
  foreach(src ${SB_IMAGE_SOURCES} ${SB_X64_CPU_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    set(obj ${CMAKE_BINARY_DIR}/firmware/${rel}.obj)
    get_filename_component(objdir ${obj} DIRECTORY)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${SB_CLANGXX} ${SB_FIRMWARE_FLAGS} ${SB_FIRMWARE_INCLUDE_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPFILE ${obj}.d
      DEPENDS ${src}
      COMMENT "firmware image: ${rel}"
      VERBATIM)
    list(APPEND SB_FIRMWARE_OBJECTS ${obj})
  endforeach()
  set(SB_FIRMWARE_IMAGE ${CMAKE_BINARY_DIR}/bin/SbServiceProtocolDxe.efi)
  add_custom_command(OUTPUT ${SB_FIRMWARE_IMAGE}
    COMMAND ${SB_LLD_LINK} /nologo /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint /nodefaultlib
            /machine:x64 /dynamicbase /out:${SB_FIRMWARE_IMAGE} ${SB_FIRMWARE_OBJECTS}
    DEPENDS ${SB_FIRMWARE_OBJECTS}
    COMMENT "firmware image: linking SbServiceProtocolDxe.efi"
    VERBATIM)
  add_custom_target(FirmwareImage ALL DEPENDS ${SB_FIRMWARE_IMAGE})
endif()
