// The system table's configuration table: the vendor tables listed by GUID. Each
// change rewrites the system table's pointer and count, so the image always sees
// the current list.
#pragma once
#include <vector>

#include <Uefi/UefiSpec.h>

namespace sbsim {

class ConfigurationTable {
 public:
  explicit ConfigurationTable(EFI_SYSTEM_TABLE &systemTable) : systemTable_(systemTable) {}
  ConfigurationTable(const ConfigurationTable &) = delete;
  ConfigurationTable &operator=(const ConfigurationTable &) = delete;

  // Lists a vendor table.
  void Add(const EFI_GUID &guid, void *table);
  // Takes every entry with this vendor GUID out.
  void Remove(const EFI_GUID &guid);

 private:
  void Publish();

  EFI_SYSTEM_TABLE &systemTable_;
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
};

}  // namespace sbsim
