// The host process's memory map as the kernel reports it (/proc/self/maps):
// which address ranges exist and with what access. The emulator uses it to let
// the image reach host memory that the machine hands out (tables, pool, protocol
// interfaces) at the same address, and to tell a call of a host function from a
// jump into nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace sbsim {

struct HostMapping {
  uintptr_t begin = 0;
  uintptr_t end = 0;  // exclusive
  bool read = false;
  bool write = false;
  bool execute = false;
};

class HostMappings {
 public:
  // Makes the next Find read the map afresh (the host has unmapped memory since).
  void Invalidate() { stale_ = true; }
  // The mapping holding address, reading the map again once when the last
  // reading does not hold it (the host maps memory as it runs).
  std::optional<HostMapping> Find(uintptr_t address);

 private:
  void Refresh();
  std::optional<HostMapping> Lookup(uintptr_t address) const;

  std::vector<HostMapping> mappings_;  // ascending
  bool stale_ = true;
};

}  // namespace sbsim
