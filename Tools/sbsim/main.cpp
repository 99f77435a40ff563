// sbsim: boots the driver image on a simulated board and reports what it did.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Simulator/SimulatedBoard.h"

namespace {

// The host image sits next to this program.
std::string DefaultImagePath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / "SbServiceProtocolDxe.so").string();
}

sbsim::Board BuiltinBoard() {
  sbsim::Board board;
  board.name = "built-in two-socket board";
  return board;
}

}  // namespace

int main() {
  sbsim::SimulatedBoard simulated(BuiltinBoard());
  std::optional<EFI_STATUS> status = simulated.Boot(DefaultImagePath());
  if (!status && !simulated.machine().LoadError().empty()) {
    std::fprintf(stderr, "sbsim: %s\n", simulated.machine().LoadError().c_str());
    return 2;
  }
  std::printf("board: %s\n", simulated.board().name.c_str());
  if (status) {
    std::printf("entry: status 0x%llX\n", static_cast<unsigned long long>(*status));
  } else {
    std::printf("entry: stopped by the watchdog\n");
  }
  std::printf("protocols:\n");
  for (const sbsim::HandleInfo &handle : simulated.machine().boot().Handles()) {
    for (const sbsim::ProtocolInstance &protocol : handle.protocols) {
      std::printf("  handle %llu: %s\n", static_cast<unsigned long long>(handle.number),
                  sbsim::GuidText(protocol.guid).c_str());
    }
  }
  return simulated.machine().recorder().faults.empty() ? 0 : 1;
}
