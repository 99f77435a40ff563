// Reading the host process's memory map from /proc/self/maps.
#include "HostImage/HostMappings.h"

#include <algorithm>
#include <cstdio>

namespace sbsim {

// Both resets come before the open, so a failed open leaves an empty map and lookups that answer
// nothing.
void HostMappings::Refresh() {
  mappings_.clear();
  stale_ = false;
  std::FILE *maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) {
    return;
  }
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long begin = 0, end = 0;
    char access[5] = {};
    if (std::sscanf(line, "%llx-%llx %4s", &begin, &end, access) == 3) {
      mappings_.push_back({static_cast<uintptr_t>(begin), static_cast<uintptr_t>(end), access[0] == 'r',
                           access[1] == 'w', access[2] == 'x'});
    }
  }
  std::fclose(maps);
}

// The search needs the ascending order in which the kernel lists the ranges. With [0x1000, 0x3000)
// and [0x5000, 0x6000), address 0x2000 finds the second range as the first beginning after it and
// so tests the one before; 0x3000 fails there, as end is exclusive.
std::optional<HostMapping> HostMappings::Lookup(uintptr_t address) const {
  auto after = std::upper_bound(mappings_.begin(), mappings_.end(), address,
                                [](uintptr_t value, const HostMapping &m) { return value < m.begin; });
  if (after == mappings_.begin()) {
    return std::nullopt;
  }
  const HostMapping &candidate = *(after - 1);
  if (address >= candidate.end) {
    return std::nullopt;
  }
  return candidate;
}

// A hit is answered from the last reading unless Invalidate was called; a miss costs one
// rereading.
std::optional<HostMapping> HostMappings::Find(uintptr_t address) {
  if (!stale_) {
    if (std::optional<HostMapping> found = Lookup(address)) {
      return found;
    }
  }
  Refresh();
  return Lookup(address);
}

}  // namespace sbsim
