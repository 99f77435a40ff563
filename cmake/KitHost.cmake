# The kit routines that host programs use too (cmake/ImageSources.cmake), compiled as host code.
add_library(sb_kit_host STATIC ${SB_KIT_HOST_SOURCES})
target_include_directories(sb_kit_host PUBLIC ${SB_IMAGE_INCLUDE_DIRS})

# The GUIDs of the UEFI and PI definitions and of the module's protocols, from
# their public parts, for host programs that play the driver's peers.
add_library(sb_guids_host STATIC
  ${CMAKE_SOURCE_DIR}/Platform/Kit/PlatformGuids.cpp
  ${CMAKE_SOURCE_DIR}/AmdNaplesModulePkg/Library/ModuleGuids/ModuleGuids.cpp)
target_include_directories(sb_guids_host PUBLIC ${SB_IMAGE_INCLUDE_DIRS})

# The CPU primitives for host programs that load the host image: each forwards to
# the hostcpu::HostCpu attached to the calling thread. The loading program
# exports them (ENABLE_EXPORTS), since the image resolves them at load time.
add_library(sb_host_cpu STATIC ${CMAKE_SOURCE_DIR}/Platform/Cpu/Host/HostCpu.cpp)
target_include_directories(sb_host_cpu PUBLIC ${CMAKE_SOURCE_DIR}/Platform/Cpu/Host)
