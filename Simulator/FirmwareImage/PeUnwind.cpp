// Walking the guest's frames with the firmware image's x64 unwind codes.
#include "FirmwareImage/PeUnwind.h"

#include <optional>

namespace sbsim {
namespace {

// Unwind operations of the x64 unwind codes.
enum UnwindOp : uint8_t {
  kPushNonvolatile = 0,
  kAllocLarge = 1,
  kAllocSmall = 2,
  kSetFramePointer = 3,
  kSaveNonvolatile = 4,
  kSaveNonvolatileFar = 5,
  kSaveXmm128 = 8,
  kSaveXmm128Far = 9,
  kPushMachineFrame = 10,
};
constexpr uint8_t kChainedInfo = 0x4;
constexpr int kMaxChain = 8;

struct RuntimeFunction {
  uint32_t begin, end, unwind;
};

// The image as the guest reads it: a damaged directory cannot lead the walk
// to memory the guest could not read.
struct Image {
  uint64_t base, size;
  const GuestRead &read;
};

template <typename T>
std::optional<T> At(const Image &image, uint64_t offset) {
  T value;
  if (offset > image.size || image.size - offset < sizeof(T) || !image.read(image.base + offset, &value, sizeof value)) {
    return std::nullopt;
  }
  return value;
}

// The exception directory: [rva, rva + size) of the RUNTIME_FUNCTION table.
std::optional<std::pair<uint32_t, uint32_t>> ExceptionDirectory(const Image &image) {
  std::optional<uint32_t> header = At<uint32_t>(image, 0x3C);
  if (!header) return std::nullopt;
  uint64_t optional = uint64_t{*header} + 24;
  std::optional<uint32_t> count = At<uint32_t>(image, optional + 108);  // NumberOfRvaAndSizes
  std::optional<uint32_t> rva = At<uint32_t>(image, optional + 112 + 3 * 8);
  std::optional<uint32_t> length = At<uint32_t>(image, optional + 112 + 3 * 8 + 4);
  if (!count || *count <= 3 || !rva || !length || *rva == 0) return std::nullopt;
  return std::pair{*rva, *length};
}

std::optional<RuntimeFunction> FunctionAt(const Image &image, std::pair<uint32_t, uint32_t> table, uint32_t rva) {
  size_t low = 0, high = table.second / sizeof(RuntimeFunction);
  while (low < high) {  // the table is sorted by address
    size_t middle = (low + high) / 2;
    std::optional<RuntimeFunction> entry =
        At<RuntimeFunction>(image, uint64_t{table.first} + middle * sizeof(RuntimeFunction));
    if (!entry) return std::nullopt;
    if (rva < entry->begin) {
      high = middle;
    } else if (rva >= entry->end) {
      low = middle + 1;
    } else {
      return entry;
    }
  }
  return std::nullopt;
}

// How far the function's prologue moved the stack pointer, for a return
// address in its body; nothing when a frame pointer or a machine frame is in
// the way or the information is damaged.
std::optional<uint64_t> FrameSize(const Image &image, RuntimeFunction function) {
  uint64_t moved = 0;
  for (int chain = 0; chain < kMaxChain; chain++) {
    std::optional<uint32_t> head = At<uint32_t>(image, function.unwind);
    if (!head) return std::nullopt;
    uint8_t flags = static_cast<uint8_t>((*head & 0xFF) >> 3);
    uint8_t codes = static_cast<uint8_t>(*head >> 16);
    uint64_t at = uint64_t{function.unwind} + 4;
    for (uint8_t i = 0; i < codes; i++) {
      std::optional<uint16_t> code = At<uint16_t>(image, at + 2 * i);
      if (!code) return std::nullopt;
      uint8_t op = static_cast<uint8_t>((*code >> 8) & 0x0F), info = static_cast<uint8_t>(*code >> 12);
      switch (op) {
        case kPushNonvolatile: moved += 8; break;
        case kAllocSmall: moved += uint64_t{info} * 8 + 8; break;
        case kAllocLarge: {
          if (info == 0) {
            std::optional<uint16_t> slots = At<uint16_t>(image, at + 2 * (i + 1));
            if (!slots) return std::nullopt;
            moved += uint64_t{*slots} * 8;
            i += 1;
          } else {
            std::optional<uint32_t> bytes = At<uint32_t>(image, at + 2 * (i + 1));
            if (!bytes) return std::nullopt;
            moved += *bytes;
            i += 2;
          }
          break;
        }
        case kSaveNonvolatile:
        case kSaveXmm128: i += 1; break;
        case kSaveNonvolatileFar:
        case kSaveXmm128Far: i += 2; break;
        case kSetFramePointer:
        case kPushMachineFrame:
        default: return std::nullopt;
      }
    }
    if ((flags & kChainedInfo) == 0) return moved;
    std::optional<RuntimeFunction> parent = At<RuntimeFunction>(image, at + 2 * ((codes + 1) & ~1));
    if (!parent) return std::nullopt;
    function = *parent;
  }
  return std::nullopt;
}

}  // namespace

std::vector<uint64_t> PeStackFrames(const uint8_t *base, uint64_t size, uint64_t rsp, const GuestRead &read,
                                    size_t most) {
  std::vector<uint64_t> frames;
  Image image{reinterpret_cast<uint64_t>(base), size, read};
  std::optional<std::pair<uint32_t, uint32_t>> table = ExceptionDirectory(image);
  while (frames.size() < most) {
    uint64_t returnAddress = 0;
    if (!read(rsp, &returnAddress, sizeof returnAddress) || returnAddress < image.base || returnAddress >= image.base + size) {
      break;
    }
    frames.push_back(returnAddress);
    rsp += 8;  // the stack pointer of the caller's body, where it made the call
    std::optional<RuntimeFunction> function;
    if (table) {
      function = FunctionAt(image, *table, static_cast<uint32_t>(returnAddress - image.base));
    }
    if (!function) {
      break;  // a function without unwind information would not have called anything
    }
    std::optional<uint64_t> moved = FrameSize(image, *function);
    if (!moved) {
      break;
    }
    rsp += *moved;
  }
  return frames;
}

}  // namespace sbsim
