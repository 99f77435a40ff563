// Another driver's southbridge service protocol instance.
#include "Siblings/OtherSbService.h"

#include <cstring>

namespace sbsim {

// Fills the interface table slot by slot with one shared entry, without naming its members; the
// table's size must be a multiple of a pointer's.
OtherSbService::OtherSbService(Machine &machine) : SiblingProtocol(machine, gOrvaSbServiceProtocolGuid, "OtherSbService") {
  void *entry = NotProvidedEntry();
  auto *entries = reinterpret_cast<uint8_t *>(&table_);
  for (size_t offset = 0; offset < sizeof table_; offset += sizeof entry) {
    std::memcpy(entries + offset, &entry, sizeof entry);
  }
}

}  // namespace sbsim
