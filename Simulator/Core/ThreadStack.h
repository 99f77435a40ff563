// The calling thread's stack, [begin, end), as the thread library reports it:
// memory the image may use for its frames and the host for out-parameters.
#pragma once
#include "Core/MemoryRange.h"

namespace sbsim {

// Read once a thread; {0, 0} when the thread library cannot tell.
MemoryRange ThreadStack();

}  // namespace sbsim
