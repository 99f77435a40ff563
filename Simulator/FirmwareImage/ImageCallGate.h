// How host code reaches the firmware image's functions. Host code calls them by
// address, as it would on the board: the entry point, a protocol's member, a
// notification. The image's pages are not executable on the host, so such a call
// faults on the function's first instruction. A process-wide handler turns that
// fault, and only that one, into a call of a gate that runs the function on the
// image's emulator with the caller's arguments and returns its result; to the
// caller it is an ordinary call, so exceptions unwind through it normally.
// Every other fault goes to the handler installed before, or ends the process
// as it would have without this one.
#pragma once
#include <cstdint>

namespace sbsim {

class Emulator;

// Lets calls into [begin, end) run on emulator until Unregister. Returns a
// slot, or -1 when too many ranges are registered at once.
int RegisterImageCode(uintptr_t begin, uintptr_t end, Emulator *emulator);
void UnregisterImageCode(int slot);

}  // namespace sbsim
