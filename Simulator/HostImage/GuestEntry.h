// The host functions the machine hands to the image (boot services, runtime
// services, protocol members) are placed in one section of the program, so that
// the emulated processor runs a guest's call of host code only when it goes to
// one of them: a wild jump that happens to reach the first instruction of some
// other host function is a guest fault, not a call. An entry names the image
// code that called it through GuestCallSite.
#pragma once
#include <cstdint>
#include <utility>

#define SBSIM_GUEST_ENTRY __attribute__((section("sbsim_guest_entries"), used))

namespace sbsim {

// Whether address lies among the host functions marked SBSIM_GUEST_ENTRY.
bool IsGuestEntry(uint64_t address);
// The section that holds them, [begin, end).
std::pair<uint64_t, uint64_t> GuestEntrySection();

// Where in the image a guest entry was called from. The host image calls an
// entry natively, so the entry's own return address is the call site; the
// emulated processor runs the entry from host code and names the guest's return
// address for the length of the call instead. Take hands that address to the
// first entry that asks and forgets it, so an entry that host code calls in turn
// gets its own return address.
class GuestCallSite {
 public:
  explicit GuestCallSite(uint64_t returnAddress);
  ~GuestCallSite();
  GuestCallSite(const GuestCallSite &) = delete;
  GuestCallSite &operator=(const GuestCallSite &) = delete;

  static uint64_t Take(uint64_t nativeReturnAddress);

 private:
  uint64_t outer_;
};
// Whether address is the first instruction of one of them: a function the
// machine handed out, which the image may call or register.
bool IsGuestEntryStart(uint64_t address);

}  // namespace sbsim
