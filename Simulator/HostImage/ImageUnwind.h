// The host image's frames walked from its own unwind tables (.eh_frame_hdr and
// .eh_frame), the way the host's unwinder walks them, with what each return
// address's row says kept for the next walk: an allocation's frames then cost a
// few loads each instead of a search and an interpretation of the tables.
// The walk follows only the rules compilers emit for ordinary frames (the
// frame's address from RSP or RBP plus an offset, the return address and RBP
// saved at an offset from it); at anything else it gives up, and the caller
// asks the host's unwinder, which then gives the same frames it always gave.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Core/MemoryRange.h"
#include "Services/LoadedImage.h"

namespace sbsim {

class ImageUnwinder {
 public:
  // frameHeader: the image's .eh_frame_hdr as loaded, or null; code: its code.
  ImageUnwinder(const uint8_t *frameHeader, MemoryRange code) : header_(frameHeader), code_(code) {}

  // The image's return addresses, innermost first, from the call `from` of a
  // host function, at most `most`; a walk ends at the first address outside
  // the image. Nothing where the walk cannot follow a frame: its caller is not
  // the image, the tables are not found or use a rule it does not follow, or a
  // saved value lies outside stack.
  std::optional<std::vector<uint64_t>> Walk(const ImageCallFrame &from, size_t most, MemoryRange stack);

 private:
  // How to go from a frame at a return address to its caller's.
  struct Step {
    bool viaFramePointer = false;  // the frame's address is RBP + cfaOffset, else RSP + cfaOffset
    int64_t cfaOffset = 0;
    bool returnAddressSaved = true;  // false: the outermost frame
    int64_t returnAddressAt = 0;     // from the frame's address
    bool framePointerSaved = false;  // false: RBP is the caller's as it is
    int64_t framePointerAt = 0;
  };

  std::optional<Step> StepAt(uint64_t returnAddress);
  std::optional<Step> ReadStep(uint64_t pc) const;

  const uint8_t *header_;
  MemoryRange code_;
  std::unordered_map<uint64_t, std::optional<Step>> steps_;
};

}  // namespace sbsim
