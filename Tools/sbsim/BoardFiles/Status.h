// EFI_STATUS values by the names board files and reports use: the UEFI names
// without the EFI_ prefix, in CamelCase (Success, NotFound, WarnStaleData, ...).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Uefi/UefiBaseType.h>

namespace sbsim {

// The name of a status; a status without a name is written in hex.
std::string StatusName(EFI_STATUS status);
std::optional<EFI_STATUS> StatusFromName(std::string_view name);
// Every name, for error messages and the schema.
const std::vector<std::string> &StatusNames();

}  // namespace sbsim
