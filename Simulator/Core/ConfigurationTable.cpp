// The system table's configuration table: adding, replacing and removing vendor tables.
#include "Core/ConfigurationTable.h"

#include <cstring>

namespace sbsim {

void ConfigurationTable::Add(const EFI_GUID &guid, void *table) {
  entries_.push_back({guid, table});
  Publish();
}

void ConfigurationTable::Remove(const EFI_GUID &guid) {
  std::erase_if(entries_, [&](const EFI_CONFIGURATION_TABLE &entry) {
    return std::memcmp(&entry.VendorGuid, &guid, sizeof guid) == 0;
  });
  Publish();
}

void ConfigurationTable::Publish() {
  systemTable_.NumberOfTableEntries = entries_.size();
  systemTable_.ConfigurationTable = entries_.empty() ? nullptr : entries_.data();
}

}  // namespace sbsim
