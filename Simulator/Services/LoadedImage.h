// A driver image loaded for one boot: where its entry point is, where it lies
// and, when it could not be loaded, why. Two kinds exist: the host image (an ELF
// shared object whose CPU primitives call the simulator) and the firmware image
// (the PE32+ driver as shipped, whose primitives are instructions the simulator
// traps). LoadImageFile picks the loader by the file's magic.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <utility>
#include <vector>

#include <Uefi.h>
#include "Core/MemoryRange.h"

namespace sbsim {

class Machine;

enum class ImageKind : uint8_t { Host, Firmware };

// How the image called a host function natively: the address the call returns
// to, the stack pointer once it has returned, and the frame pointer (RBP) the
// image called with.
struct ImageCallFrame {
  uint64_t returnAddress, stackPointer, framePointer;
};
// The ImageCallFrame of the function it stands in. Taking the frame address
// gives that function a frame pointer, whose slot holds the caller's RBP.
#define SBSIM_IMAGE_CALL_FRAME()                                                               \
  ::sbsim::ImageCallFrame {                                                                    \
    reinterpret_cast<uint64_t>(__builtin_return_address(0)),                                   \
        reinterpret_cast<uint64_t>(__builtin_dwarf_cfa()),                                     \
        *static_cast<const uint64_t *>(__builtin_frame_address(0))                             \
  }

// "host" or "firmware", as reports print it.
const char *ImageKindName(ImageKind kind);

class LoadedImage {
 public:
  virtual ~LoadedImage() = default;
  virtual ImageKind Kind() const = 0;
  // Null when the image could not be loaded; Error() then says why.
  virtual EFI_IMAGE_ENTRY_POINT Entry() const = 0;
  virtual const std::string &Error() const = 0;
  virtual void *Base() const = 0;
  virtual uint64_t Size() const = 0;
  // How many bytes from address on lie in readable memory of the image, or
  // nothing when address is not in it.
  virtual std::optional<size_t> ReadableBytesAt(uintptr_t address) const = 0;
  // The image's memory that its code may write: its writable data as loaded.
  // None by default (an image that never loaded).
  virtual const std::vector<MemoryRange> &WritableRanges() const;
  // Whether the image may read or write [address, address + size), as its
  // processor could: the boot services and sibling protocols read and write
  // what the image hands them only then.
  virtual bool GuestMayRead(uintptr_t address, size_t size) const = 0;
  virtual bool GuestMayWrite(uintptr_t address, size_t size) const = 0;
  // Whether address lies in the image's code.
  virtual bool CodeAt(uintptr_t address) const = 0;
  // Where the image's code lies, [first, second), when its faults are
  // contained by the host (the host image); {0, 0} otherwise.
  virtual std::pair<uintptr_t, uintptr_t> Code() const { return {0, 0}; }
  // An address for a report: the function and offset where the image knows
  // them, else the address in hex.
  virtual std::string Describe(uintptr_t address) const;
  // Inside a host function the image called: the return addresses of the
  // image's frames on the call stack, innermost first (the one the call
  // returns to, then its caller's, ...), at most `most`.
  virtual std::vector<uint64_t> CallerFrames(size_t) const { return {}; }
  // The same, where the host function knows how the image called it; images
  // that do not run natively ignore from.
  virtual std::vector<uint64_t> CallerFramesFrom(size_t most, const ImageCallFrame &) const {
    return CallerFrames(most);
  }
  // An exported symbol of the image (probe images export test tables), or null.
  virtual void *Symbol(const char *) const { return nullptr; }
};

// Loads path for a boot on machine: "\x7FELF" → host image, "MZ" → firmware
// image. Never null; a file of neither kind gives an image whose Entry() is null.
std::unique_ptr<LoadedImage> LoadImageFile(const std::string &path, Machine &machine);

}  // namespace sbsim
