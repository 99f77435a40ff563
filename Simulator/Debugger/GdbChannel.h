// The byte stream a gdb stub talks over: a pair of file descriptors (standard
// input and output, or both ends of one socket).
#pragma once
#include <cstddef>
#include <string_view>

namespace sbsim {

class GdbChannel {
 public:
  GdbChannel(int in, int out) : in_(in), out_(out) {}
  // Reads what is there, up to size bytes; waits for some when wait is set.
  // Returns the count, 0 when nothing is there, -1 when the peer has gone.
  long Read(char *buffer, size_t size, bool wait);
  // False when the peer has gone.
  bool Write(std::string_view bytes);

 private:
  int in_, out_;
};

}  // namespace sbsim
