// Which live pool allocations the driver still keeps at the end of a run. An
// allocation is kept when a pointer to it (or into it) lies in the image's
// memory, in the firmware's own tables (configuration tables, installed
// protocol interfaces) or in another kept allocation. What is left is memory
// nothing points to any more: a leak.
#pragma once
#include <vector>

#include "Core/Pool.h"
#include "Board/SimulatedBoard.h"

namespace sbsim {

// The live allocations nothing kept points to, in allocation order.
std::vector<Allocation> UnkeptAllocations(SimulatedBoard &board);

}  // namespace sbsim
