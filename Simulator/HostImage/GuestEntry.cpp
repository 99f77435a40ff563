// The section of host functions the image may enter, and the check that an address lies in it.
#include "HostImage/GuestEntry.h"

// The linker's bounds of the section; one entry here keeps it non-empty.
extern "C" const char __start_sbsim_guest_entries[];
extern "C" const char __stop_sbsim_guest_entries[];

namespace sbsim {
namespace {
SBSIM_GUEST_ENTRY void SectionAnchor() {}
}  // namespace

bool IsGuestEntry(uint64_t address) {
  return address >= reinterpret_cast<uint64_t>(__start_sbsim_guest_entries) &&
         address < reinterpret_cast<uint64_t>(__stop_sbsim_guest_entries);
}

}  // namespace sbsim
