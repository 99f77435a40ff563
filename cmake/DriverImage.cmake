# The driver image, built twice from the same sources:
#  - the host image, an ELF shared object that the simulator loads for every boot,
#    whose only undefined symbols are the CPU primitives;
#  - the firmware image, a PE32+ EFI boot-service driver built with clang and lld-link.
# Both are freestanding: no C++ standard library, no exceptions, no RTTI.

set(SB_SOURCE_ROOT ${CMAKE_SOURCE_DIR})
include(${CMAKE_SOURCE_DIR}/cmake/ImageSources.cmake)

# add_host_image(NAME [COVERAGE] [DEFINES d1 d2 ...] [SOURCES s1 s2 ...]): one host
# image; variants with other build settings serve the tests of those settings.
# SOURCES replaces the driver's sources, for test images of other drivers. A
# COVERAGE image counts every line and branch it runs (gcov) and writes the
# counts of each boot when the boot ends.
function(add_host_image name)
  cmake_parse_arguments(ARG "COVERAGE" "" "DEFINES;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${SB_IMAGE_SOURCES})
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${name} PRIVATE ${SB_IMAGE_INCLUDE_DIRS})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  target_compile_options(${name} PRIVATE ${SB_IMAGE_FLAGS} -funwind-tables
    $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_options(${name} PRIVATE -nostdlib -Wl,--eh-frame-hdr -Wl,-z,now)
  if(ARG_COVERAGE)
    # Unoptimised, so that each counted line is a line of the source. The gcov
    # runtime is linked in and takes the C library from the loading program;
    # its __gcov_dump is exported, for the loader to write each boot's counts.
    target_compile_options(${name} PRIVATE -O0 --coverage -fprofile-update=single)
    target_link_options(${name} PRIVATE -Wl,--undefined=__gcov_dump)
    target_link_libraries(${name} PRIVATE gcov)
  endif()
endfunction()

add_host_image(SbServiceProtocolDxe)
# The coverage image, for `sbsim run --coverage` (gcc's gcov format only).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_host_image(SbServiceProtocolDxeCoverage COVERAGE)
  set(SB_COVERAGE_IMAGE ON)
endif()

# The firmware image is a build of its own, cross-compiled with the PE toolchain
# file; it runs at every build and rebuilds what changed, with at most
# SB_FIRMWARE_JOBS compilations of its own at a time.
set(SB_FIRMWARE_JOBS 4 CACHE STRING "Parallel compilations in the firmware image's build")
if(SB_BUILD_FIRMWARE_IMAGE)
  include(ExternalProject)
  ExternalProject_Add(FirmwareImage
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/FirmwareImage
    BINARY_DIR ${CMAKE_BINARY_DIR}/firmware
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/PeX64Toolchain.cmake
      -DCMAKE_BUILD_TYPE=
      -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
      -DSB_SOURCE_ROOT=${CMAKE_SOURCE_DIR}
      -DSB_OUTPUT_DIR=${CMAKE_BINARY_DIR}/bin
      -DSB_TEST_IMAGES=${SB_BUILD_TESTS}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${SB_FIRMWARE_JOBS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/bin/SbServiceProtocolDxe.efi ${CMAKE_BINARY_DIR}/bin/SbServiceProtocolDxe.debug.efi
    USES_TERMINAL_BUILD ON)
endif()
