// The host functions the machine hands to the image (boot services, runtime
// services, protocol members) are placed in one section of the program, so that
// the emulated processor runs a guest's call of host code only when it goes to
// one of them: a wild jump that happens to reach the first instruction of some
// other host function is a guest fault, not a call.
#pragma once
#include <cstdint>

#define SBSIM_GUEST_ENTRY __attribute__((section("sbsim_guest_entries"), used))

namespace sbsim {

// Whether address lies among the host functions marked SBSIM_GUEST_ENTRY.
bool IsGuestEntry(uint64_t address);

}  // namespace sbsim
