// Readability of the process's memory, asked of the kernel.
#include "HostImage/ProcessMemory.h"

#include <sys/uio.h>
#include <unistd.h>

namespace sbsim {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr size_t kPagesACall = 64;

}  // namespace

// One byte of each page, read by the kernel on the process's own behalf: an
// unreadable page fails the call instead of raising a signal.
bool ProcessMayRead(uintptr_t address, size_t size) {
  if (size == 0) {
    return true;
  }
  uintptr_t last = address + size - 1;
  if (last < address) {
    return false;
  }
  static const pid_t self = getpid();
  char sink[kPagesACall];
  iovec local[kPagesACall];
  iovec remote[kPagesACall];
  uintptr_t at = address;
  bool more = true;
  while (more) {
    size_t count = 0;
    while (more && count < kPagesACall) {
      local[count] = {&sink[count], 1};
      remote[count] = {reinterpret_cast<void *>(at), 1};
      count++;
      uintptr_t next = (at | (kPage - 1)) + 1;  // the next page
      more = next != 0 && next <= last;
      at = next;
    }
    if (process_vm_readv(self, local, count, remote, count, 0) != static_cast<ssize_t>(count)) {
      return false;
    }
  }
  return true;
}

}  // namespace sbsim
