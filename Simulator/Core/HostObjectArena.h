// One address range of host memory, mapped for the life of the process, for the
// host objects the image reads in place: a SimulatedBoard holds the system
// table, the service tables and the sibling protocols' interfaces as members,
// and the PCI controllers keep their device paths here. Because the range never
// goes away, the emulated processor maps it once, read-only, instead of lending
// the heap around those objects for each call, and the host image's check of a
// read grants it without asking the kernel. Blocks are fixed slots; a block too large for one, or one asked for when
// every slot is taken, comes from the heap instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

namespace sbsim {

class HostObjectArena {
 public:
  static constexpr size_t kSlotBytes = 16 * 1024;
  static constexpr size_t kSlots = 128;

  static void *Allocate(size_t size);
  static void Free(void *block);
  // The range, [begin, end); all of it is readable host memory.
  static std::pair<uintptr_t, uintptr_t> Range();
};

}  // namespace sbsim
