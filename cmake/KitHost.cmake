# The kit routines that host programs (the simulator and the tests) use too:
# freestanding code with no dependency on the boot services, compiled as host code.
add_library(sb_kit_host STATIC
  ${CMAKE_SOURCE_DIR}/Platform/Kit/BaseMemory.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/String.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathNodes.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathText.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathTextAcpi.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathTextFields.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathTextHardware.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathTextLayout.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathTextMedia.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathTextMessaging.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathTextNetwork.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathTextSas.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathTextVendor.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/DevicePathTextWriting.cpp
  ${CMAKE_SOURCE_DIR}/Platform/Kit/Print.cpp)
target_include_directories(sb_kit_host PUBLIC ${SB_IMAGE_INCLUDE_DIRS})
