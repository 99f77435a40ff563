// EFI_STATUS values and their names in board files and reports.
#include "BoardFiles/Status.h"

#include <cstdio>
#include <utility>

namespace sbsim {
namespace {

struct NamedStatus {
  const char *name;
  EFI_STATUS status;
};

// UEFI marks an error by the top bit of the 64-bit status: Error(14) is 0x800000000000000E, while
// a warning keeps its small number, so Error(2) and warning 2 stay apart.
constexpr EFI_STATUS Error(uint64_t code) { return code | 0x8000000000000000ull; }

// Both lookups walk this table and take the first match, so a name or value must not be entered
// twice; StatusNames keeps its order. Error codes 29 and 30 have no row.
constexpr NamedStatus kStatuses[] = {
    {"Success", 0},
    {"LoadError", Error(1)},
    {"InvalidParameter", Error(2)},
    {"Unsupported", Error(3)},
    {"BadBufferSize", Error(4)},
    {"BufferTooSmall", Error(5)},
    {"NotReady", Error(6)},
    {"DeviceError", Error(7)},
    {"WriteProtected", Error(8)},
    {"OutOfResources", Error(9)},
    {"VolumeCorrupted", Error(10)},
    {"VolumeFull", Error(11)},
    {"NoMedia", Error(12)},
    {"MediaChanged", Error(13)},
    {"NotFound", Error(14)},
    {"AccessDenied", Error(15)},
    {"NoResponse", Error(16)},
    {"NoMapping", Error(17)},
    {"Timeout", Error(18)},
    {"NotStarted", Error(19)},
    {"AlreadyStarted", Error(20)},
    {"Aborted", Error(21)},
    {"IcmpError", Error(22)},
    {"TftpError", Error(23)},
    {"ProtocolError", Error(24)},
    {"IncompatibleVersion", Error(25)},
    {"SecurityViolation", Error(26)},
    {"CrcError", Error(27)},
    {"EndOfMedia", Error(28)},
    {"EndOfFile", Error(31)},
    {"InvalidLanguage", Error(32)},
    {"CompromisedData", Error(33)},
    {"IpAddressConflict", Error(34)},
    {"HttpError", Error(35)},
    {"WarnUnknownGlyph", 1},
    {"WarnDeleteFailure", 2},
    {"WarnWriteFailure", 3},
    {"WarnBufferTooSmall", 4},
    {"WarnStaleData", 5},
    {"WarnFileSystem", 6},
    {"WarnResetRequired", 7},
};

}  // namespace

std::string StatusName(EFI_STATUS status) {
  for (const NamedStatus &named : kStatuses) {
    if (named.status == status) {
      return named.name;
    }
  }
  // Room for 0x, 16 digits and the terminator, 19 characters in all; Error(29), which has no row,
  // is written 0x800000000000001D.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

// The match is exact, case included. The hex text StatusName writes for an unnamed status is not
// read back: it gives nullopt like an unknown name.
std::optional<EFI_STATUS> StatusFromName(std::string_view name) {
  for (const NamedStatus &named : kStatuses) {
    if (name == named.name) {
      return named.status;
    }
  }
  return std::nullopt;
}

const std::vector<std::string> &StatusNames() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const NamedStatus &named : kStatuses) {
      all.push_back(named.name);
    }
    return all;
  }();
  return names;
}

}  // namespace sbsim
