// A range of host memory, [begin, end): what an image may write, say.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sbsim {

struct MemoryRange {
  uintptr_t begin, end;
  bool operator==(const MemoryRange &) const = default;
  // Whether [address, address + size) lies inside.
  bool Holds(uintptr_t address, size_t size) const {
    return address >= begin && address < end && size <= end - address;
  }
};

}  // namespace sbsim
