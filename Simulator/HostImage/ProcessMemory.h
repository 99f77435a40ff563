// Whether the process can read memory, asked of the kernel rather than found
// out by touching it: a pointer the host image hands over is tried so before
// the host reads through it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sbsim {

// Whether every byte of [address, address + size) is readable now.
bool ProcessMayRead(uintptr_t address, size_t size);

}  // namespace sbsim
