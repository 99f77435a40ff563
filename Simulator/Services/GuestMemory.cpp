// The checked reads and writes of what the image hands the host.
#include "Services/GuestMemory.h"

#include "Core/HexText.h"
#include "HostImage/GuestEntry.h"
#include "Services/LoadedImage.h"

namespace sbsim {

// Three layers share one decision. MayRead and MayWrite decide whether a range may be touched,
// CheckRead and CheckWrite also record a refusal, and Read and Write copy once the check has
// passed. Device paths and texts carry no length of their own, so they are walked piece by piece,
// with each piece checked before it is read.
bool GuestMemory::InPool(uintptr_t address, size_t size) const { return pool_.Committed().Holds(address, size); }

bool GuestMemory::MayRead(const void *address, size_t size) const {
  // With no image set even a null address passes. An empty range passes as well, whatever its
  // address, since nothing of it is touched.
  if (image_ == nullptr || size == 0) {
    return true;
  }
  auto at = reinterpret_cast<uintptr_t>(address);
  // Null is ruled out before the pool or the image is asked.
  return address != nullptr && (InPool(at, size) || image_->GuestMayRead(at, size));
}

bool GuestMemory::MayWrite(const void *address, size_t size) const {
  if (image_ == nullptr || size == 0) {
    return true;
  }
  auto at = reinterpret_cast<uintptr_t>(address);
  return address != nullptr && (InPool(at, size) || image_->GuestMayWrite(at, size));
}

bool GuestMemory::MayRun(const void *function) const {
  auto address = reinterpret_cast<uintptr_t>(function);
  return image_ == nullptr || image_->CodeAt(address) || IsGuestEntryStart(address);
}

void GuestMemory::Refuse(const char *service, const char *argument, const void *address, size_t size, bool write) {
  auto at = reinterpret_cast<uintptr_t>(address);
  recorder_.AddFault(clock_.Now(), FaultKind::GuestError,
                     std::string(service) + " with " + argument + " at " + Hex(at) + " (" + std::to_string(size) +
                         (size == 1 ? " byte" : " bytes") + "), which the image may not " +
                         (write ? "write" : "read"),
                     at);
}

bool GuestMemory::CheckRead(const char *service, const char *argument, const void *address, size_t size) {
  if (MayRead(address, size)) {
    return true;
  }
  Refuse(service, argument, address, size, false);
  return false;
}

bool GuestMemory::CheckWrite(const char *service, const char *argument, const void *address, size_t size) {
  if (MayWrite(address, size)) {
    return true;
  }
  Refuse(service, argument, address, size, true);
  return false;
}

bool GuestMemory::Read(const char *service, const char *argument, const void *address, void *into, size_t size) {
  if (!CheckRead(service, argument, address, size)) {
    return false;
  }
  // An empty range passes the check even at a null address, so the copy is left out for it.
  if (size != 0) {
    CopyUnchecked(into, address, size);
  }
  return true;
}

bool GuestMemory::Write(const char *service, const char *argument, void *address, const void *from, size_t size) {
  if (!CheckWrite(service, argument, address, size)) {
    return false;
  }
  if (size != 0) {
    CopyUnchecked(address, from, size);
  }
  return true;
}

// Appends each whole node to bytes, leaving out the end node. When the walk fails, bytes still
// holds the nodes before the failure, and DevicePath relies on that to find the offending address.
GuestMemory::PathEnd GuestMemory::WalkDevicePath(const void *path, std::string &bytes) const {
  const auto *at = static_cast<const uint8_t *>(path);
  for (;;) {
    std::optional<EFI_DEVICE_PATH_PROTOCOL> node = Peek(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(at));
    if (!node) {
      return PathEnd::Unreadable;
    }
    // The length is stored low byte first and includes the header: bytes 0x04, 0x01 give 4 + 256 =
    // 260.
    size_t length = node->Length[0] | (node->Length[1] << 8);
    // A length shorter than the header also ends the walk. A length of 0 would otherwise leave at
    // where it is and loop without end.
    if (node->Type == END_DEVICE_PATH_TYPE || length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return PathEnd::Ended;
    }
    // Tested before the copy, so bytes never grows past the limit. With 65530 bytes gathered, a
    // node of 6 still fits and one of 8 is too long.
    if (bytes.size() + length > kMaxDevicePathBytes) {
      return PathEnd::TooLong;
    }
    // Peek vouched only for the header; the rest of the node may run into memory the image may not
    // read.
    if (!MayRead(at, length)) {
      return PathEnd::Unreadable;
    }
    size_t had = bytes.size();
    bytes.resize(had + length);
    CopyUnchecked(bytes.data() + had, at, length);
    at += length;
  }
}

std::optional<std::string> GuestMemory::PeekDevicePath(const void *path) const {
  std::string bytes;
  // A null path skips the walk and gives an empty string, which callers can tell from the nothing
  // of a failed walk.
  if (path != nullptr && WalkDevicePath(path, bytes) != PathEnd::Ended) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> GuestMemory::DevicePath(const char *service, const char *argument, const void *path) {
  std::string bytes;
  if (path == nullptr) {
    return bytes;
  }
  switch (WalkDevicePath(path, bytes)) {
    case PathEnd::Ended:
      return bytes;
    case PathEnd::Unreadable:
      // Nodes lie back to back, so path plus the bytes gathered is the start of the node that
      // failed. The size reported is that of a header, even when it was the node's body that could
      // not be read.
      Refuse(service, argument, static_cast<const uint8_t *>(path) + bytes.size(), sizeof(EFI_DEVICE_PATH_PROTOCOL),
             false);
      return std::nullopt;
    case PathEnd::TooLong:
      recorder_.AddFault(clock_.Now(), FaultKind::GuestError,
                         std::string(service) + " with " + argument + " at " +
                             Hex(reinterpret_cast<uintptr_t>(path)) + ", a device path with no end node within " +
                             std::to_string(kMaxDevicePathBytes) + " bytes",
                         reinterpret_cast<uintptr_t>(path));
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::u16string> GuestMemory::Text(const char *service, const char *argument, const CHAR16 *text,
                                                size_t maxChars) {
  std::u16string result;
  // The bound is inclusive to leave room for the null: with maxChars 256, the 257th unit may still
  // be the terminator. Reading one unit at a time accepts a text that ends right before unreadable
  // memory.
  for (const CHAR16 *at = text; result.size() <= maxChars; at++) {
    std::optional<CHAR16> unit = Peek(at);
    // Peek gives nothing for null, so a null text is refused here even when no image is set.
    if (!unit) {
      Refuse(service, argument, at, sizeof(CHAR16), false);
      return std::nullopt;
    }
    if (*unit == 0) {
      return result;
    }
    result.push_back(*unit);
  }
  recorder_.AddFault(clock_.Now(), FaultKind::GuestError,
                     std::string(service) + " with " + argument + " at " + Hex(reinterpret_cast<uintptr_t>(text)) +
                         ", a text with no end within " + std::to_string(maxChars) + " characters",
                     reinterpret_cast<uintptr_t>(text));
  return std::nullopt;
}

}  // namespace sbsim
