// Reading and writing the byte stream gdb talks over.
#include "Debugger/GdbChannel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace sbsim {

// Moves raw bytes between the stub and its two descriptors, restarting calls that a signal
// interrupts and folding end of stream and errors into one result.
long GdbChannel::Read(char *buffer, size_t size, bool wait) {
  pollfd ready{in_, POLLIN, 0};
  int polled = 0;
  while ((polled = poll(&ready, 1, wait ? -1 : 0)) < 0 && errno == EINTR) {
  }
  if (polled == 0) {
    return 0;
  }
  ssize_t n = 0;
  while ((n = read(in_, buffer, size)) < 0 && errno == EINTR) {
  }
  return n > 0 ? static_cast<long>(n) : -1;
}

bool GdbChannel::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take part of the bytes; the loop drops those and sends the rest.
    ssize_t n = write(out_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace sbsim
