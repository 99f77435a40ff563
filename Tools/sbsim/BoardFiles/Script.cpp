// The protocol member a script step calls.
#include "BoardFiles/Script.h"

#include <cstring>

namespace sbsim {

const void *ServiceEntry(const SbServiceProtocol &protocol, Service service) {
  const void *entry = nullptr;
  std::memcpy(&entry, reinterpret_cast<const char *>(&protocol) + kServices[static_cast<size_t>(service)].member,
              sizeof entry);
  return entry;
}

}  // namespace sbsim
