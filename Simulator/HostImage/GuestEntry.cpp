// The section of host functions the image may enter, and the check that an address lies in it.
#include "HostImage/GuestEntry.h"

// The unwinder's lookup of the frame description holding an address, in every
// loaded object; bases.function is where that function begins.
struct UnwindBases {
  void *text;
  void *data;
  void *function;
};
extern "C" const void *_Unwind_Find_FDE(void *pc, UnwindBases *bases);

// The linker's bounds of the section; one entry here keeps it non-empty.
extern "C" const char __start_sbsim_guest_entries[];
extern "C" const char __stop_sbsim_guest_entries[];

namespace sbsim {
namespace {
SBSIM_GUEST_ENTRY void SectionAnchor() {}

thread_local uint64_t tGuestReturnAddress = 0;  // 0: none named
}  // namespace

bool IsGuestEntry(uint64_t address) {
  return address >= reinterpret_cast<uint64_t>(__start_sbsim_guest_entries) &&
         address < reinterpret_cast<uint64_t>(__stop_sbsim_guest_entries);
}

std::pair<uint64_t, uint64_t> GuestEntrySection() {
  return {reinterpret_cast<uint64_t>(__start_sbsim_guest_entries), reinterpret_cast<uint64_t>(__stop_sbsim_guest_entries)};
}

GuestCallSite::GuestCallSite(uint64_t returnAddress) : outer_(tGuestReturnAddress) {
  tGuestReturnAddress = returnAddress;
}

GuestCallSite::~GuestCallSite() { tGuestReturnAddress = outer_; }

uint64_t GuestCallSite::Take(uint64_t nativeReturnAddress) {
  uint64_t named = tGuestReturnAddress;
  tGuestReturnAddress = 0;
  return named != 0 ? named : nativeReturnAddress;
}

// A function begins where its unwind information (every compiled function has
// it) says it does.
bool IsGuestEntryStart(uint64_t address) {
  if (!IsGuestEntry(address)) {
    return false;
  }
  UnwindBases bases{};
  return _Unwind_Find_FDE(reinterpret_cast<void *>(address), &bases) != nullptr &&
         reinterpret_cast<uint64_t>(bases.function) == address;
}

}  // namespace sbsim
