// The guest's call stack on the firmware image, from the image's own unwind
// information (.pdata and .xdata, the x64 exception directory): the return
// addresses of its frames, innermost first, as a host function the guest
// called finds them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sbsim {

// Reads guest memory; false where the guest could not.
using GuestRead = std::function<bool(uint64_t address, void *buffer, size_t size)>;

// rsp points at the return address of a call made from the image loaded at
// base (SizeOfImage bytes, headers mapped): that address and those of the
// calls below it, while they lie in the image's code, at most `most`. The walk
// ends at a frame whose function sets up a frame pointer, which only the
// innermost frame's registers could recover.
std::vector<uint64_t> PeStackFrames(const uint8_t *base, uint64_t size, uint64_t rsp, const GuestRead &read,
                                    size_t most);

}  // namespace sbsim
