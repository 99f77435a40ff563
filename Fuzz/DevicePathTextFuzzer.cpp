// Device-path text → device path → text: never a crash or an out-of-bounds
// access, and whatever converts comes back to the same bytes through its text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Library/DevicePathTextLib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The input as CHAR16 text in a buffer of exactly its length plus the terminator.
  std::vector<CHAR16> text(size / 2 + 1, 0);
  std::memcpy(text.data(), data, size / 2 * 2);
  UINTN pathSize = DevicePathFromText(text.data(), nullptr, 0);
  if (pathSize == 0) {
    return 0;
  }
  std::vector<uint8_t> path(pathSize);
  if (DevicePathFromText(text.data(), path.data(), path.size()) != pathSize) {
    std::abort();
  }
  auto *node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data());
  UINTN textSize = DevicePathToText(node, path.size(), nullptr, 0);
  if (textSize == 0) {
    std::abort();
  }
  std::vector<CHAR16> canonical(textSize);
  DevicePathToText(node, path.size(), canonical.data(), canonical.size());
  std::vector<uint8_t> again(pathSize);
  if (DevicePathFromText(canonical.data(), again.data(), again.size()) != pathSize || again != path) {
    std::abort();
  }
  // The path read back as bytes: any bytes, bounded by their size.
  std::vector<uint8_t> raw(data, data + size);
  std::vector<CHAR16> out(64);
  DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(raw.data()), raw.size(), out.data(),
                   out.size());
  return 0;
}
