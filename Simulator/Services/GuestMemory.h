// The one way the host reads and writes through a pointer the image handed it
// (boot services, sibling protocols, the SMM communication): every access is
// checked against what the image itself may read or write
// (LoadedImage::GuestMayRead, GuestMayWrite) and made only then. A refused
// access is recorded as a guest error naming the service, the argument and the
// address, and nothing is touched; the caller then fails the call as firmware
// would. Before an image is booted the callers are host code, and every access
// is made as asked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Core/Clock.h"
#include "Core/Pool.h"
#include "Core/Recorder.h"
#include "Core/UncheckedBytes.h"
#include <Uefi.h>

namespace sbsim {

class LoadedImage;

class GuestMemory {
 public:
  // A device path longer than this is refused: no board's comes near it, and a
  // walk over memory that never ends one stops here.
  static constexpr size_t kMaxDevicePathBytes = 64 * 1024;

  // pool: its committed memory the image may read and write whichever image it
  // is; its stack and the rest the image itself answers for.
  GuestMemory(Recorder &recorder, const Clock &clock, const Pool &pool)
      : recorder_(recorder), clock_(clock), pool_(pool) {}
  GuestMemory(const GuestMemory &) = delete;
  GuestMemory &operator=(const GuestMemory &) = delete;

  // The image whose accesses are checked from now on; null: none, host callers.
  void SetImage(const LoadedImage *image) { image_ = image; }
  const LoadedImage *Image() const { return image_; }

  bool MayRead(const void *address, size_t size) const;
  bool MayWrite(const void *address, size_t size) const;
  // The same, recording a refusal as service's error with its argument.
  bool CheckRead(const char *service, const char *argument, const void *address, size_t size);
  bool CheckWrite(const char *service, const char *argument, const void *address, size_t size);

  bool Read(const char *service, const char *argument, const void *address, void *into, size_t size);
  bool Write(const char *service, const char *argument, void *address, const void *from, size_t size);
  template <typename T>
  std::optional<T> Get(const char *service, const char *argument, const T *address) {
    T value;
    return Read(service, argument, address, &value, sizeof value) ? std::optional<T>(value) : std::nullopt;
  }
  template <typename T>
  bool Put(const char *service, const char *argument, T *address, const T &value) {
    return Write(service, argument, address, &value, sizeof value);
  }
  // What lies at address when the image may read it, recording nothing.
  template <typename T>
  std::optional<T> Peek(const T *address) const {
    if (address == nullptr || !MayRead(address, sizeof(T))) {
      return std::nullopt;
    }
    T value;
    CopyUnchecked(&value, address, sizeof value);
    return value;
  }

  // The bytes of a device path up to its end node, or up to a node too short to
  // be one; empty for null. Nothing, recorded, when a node lies where the image
  // may not read or the path is longer than kMaxDevicePathBytes.
  std::optional<std::string> DevicePath(const char *service, const char *argument, const void *path);
  // The same, recording nothing.
  std::optional<std::string> PeekDevicePath(const void *path) const;
  // A null-terminated text of at most maxChars characters before the null.
  std::optional<std::u16string> Text(const char *service, const char *argument, const CHAR16 *text,
                                     size_t maxChars);

  // Whether function may run as the image's: code of the image, or a function
  // the machine handed out. Anything else (data, pool, the middle of a host
  // function) is never jumped to: a function pointer the image registers or
  // a protocol member the host calls is checked so first.
  bool MayRun(const void *function) const;

  // Records that service was handed an argument at address that the image may not read or write.
  void Refuse(const char *service, const char *argument, const void *address, size_t size, bool write);

 private:
  bool InPool(uintptr_t address, size_t size) const;
  enum class PathEnd { Ended, Unreadable, TooLong };
  PathEnd WalkDevicePath(const void *path, std::string &bytes) const;

  Recorder &recorder_;
  const Clock &clock_;
  const Pool &pool_;
  const LoadedImage *image_ = nullptr;
};

}  // namespace sbsim
