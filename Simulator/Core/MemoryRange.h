// A range of host memory, [begin, end): what an image may write, say.
#pragma once
#include <cstdint>

namespace sbsim {

struct MemoryRange {
  uintptr_t begin, end;
  bool operator==(const MemoryRange &) const = default;
};

}  // namespace sbsim
