// The checks a Board must pass before anything is built from it.
#include "Board/BoardValidation.h"
#include "Core/HexText.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "Siblings/PciControllerPath.h"
#include "Services/TextEncoding.h"

namespace sbsim {
namespace {

std::string Element(const char *list, size_t index) { return std::string(list) + "[" + std::to_string(index) + "]"; }

std::string DieName(uint8_t socket, uint8_t die) {
  return "socket " + std::to_string(socket) + " die " + std::to_string(die);
}

// Each die's data fabric and root complex take PCI locations of their own, so
// two dies may not share a number or a root bus.
std::optional<BoardRefusal> CheckDies(const Board &board) {
  for (size_t i = 0; i < board.dies.size(); i++) {
    const DieSpec &die = board.dies[i];
    std::string at = Element("$.dies", i);
    if (die.socket > kMaxSocket) {
      return BoardRefusal(at + ".socket", std::to_string(die.socket) + " is out of range: a socket is 0 to 1");
    }
    if (die.die > kMaxDie) {
      return BoardRefusal(at + ".die", std::to_string(die.die) + " is out of range: a die is 0 to 3");
    }
    for (size_t j = 0; j < i; j++) {
      const DieSpec &other = board.dies[j];
      if (other.socket == die.socket && other.die == die.die) {
        return BoardRefusal(at, DieName(die.socket, die.die) + " is listed twice");
      }
      if (other.rootBus == die.rootBus) {
        return BoardRefusal(at + ".rootBus", "bus " + Hex(die.rootBus) + " is the root bus of " +
                                                 DieName(other.socket, other.die) + " already");
      }
    }
  }
  return std::nullopt;
}

// A pin lives in the GPIO bank of its die, which exists only for a listed die.
std::optional<BoardRefusal> CheckGpio(const Board &board) {
  for (size_t i = 0; i < board.gpio.size(); i++) {
    const GpioPinSpec &pin = board.gpio[i];
    if (!DieListed(board, pin.socket, pin.die)) {
      return BoardRefusal(Element("$.gpio", i), DieName(pin.socket, pin.die) +
                                                    " is not among the dies ($.dies): its GPIO bank does not exist");
    }
  }
  return std::nullopt;
}

// Each function is one controller handle with the device path its text builds,
// and boot services refuse a second handle with a device path already installed.
std::optional<BoardRefusal> CheckPciFunctions(const Board &board) {
  std::set<std::tuple<uint16_t, uint8_t, uint8_t, uint8_t>> locations;
  std::map<std::vector<uint8_t>, size_t> paths;  // each path built so far, by the entry that gave it
  for (size_t i = 0; i < board.pciFunctions.size(); i++) {
    const PciFunctionSpec &function = board.pciFunctions[i];
    std::string at = Element("$.pciFunctions", i);
    if (!locations.emplace(function.segment, function.bus, function.device, function.function).second) {
      return BoardRefusal(at, "this PCI function is listed twice");
    }
    PciControllerPath built = BuildPciControllerPath(function.devicePath);
    if (!built.bytes) {
      return BoardRefusal(at + ".devicePath", "\"" + Utf8(function.devicePath) +
                                                  "\" is not a PCI controller's path: " + built.refusal);
    }
    auto [same, added] = paths.emplace(std::move(*built.bytes), i);
    if (!added) {
      return BoardRefusal(at + ".devicePath", "is the device path of " + Element("$.pciFunctions", same->second) +
                                                  " already: two controllers cannot share one");
    }
  }
  return std::nullopt;
}

std::string MiB(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The most address space one reservation of this process can get: what its
// limit (ulimit -v) allows, and less than the 47 bits of an x86-64 process's
// own addresses.
uint64_t HostReservableBytes() {
  uint64_t most = (uint64_t{1} << 47) - 1;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    most = std::min<uint64_t>(most, limit.rlim_cur);
  }
  return most;
}

// The machine's memory is reserved whole at its first allocation, so it must
// be some and the host must be able to reserve it.
std::optional<BoardRefusal> CheckMemory(const Board &board) {
  if (board.memoryBytes < kMinMemoryBytes) {
    return BoardRefusal("$.memoryMiB", MiB(board.memoryBytes) + " is too small to boot: a machine has " +
                                           MiB(kMinMemoryBytes) + " at least");
  }
  if (uint64_t most = HostReservableBytes(); board.memoryBytes > most) {
    return BoardRefusal("$.memoryMiB", MiB(board.memoryBytes) + " is more than this host can reserve: " +
                                           MiB(most) + " of address space at most");
  }
  return std::nullopt;
}

}  // namespace

bool DieListed(const Board &board, uint8_t socket, uint8_t die) {
  return std::any_of(board.dies.begin(), board.dies.end(),
                     [&](const DieSpec &spec) { return spec.socket == socket && spec.die == die; });
}

std::optional<BoardRefusal> ValidateBoard(const Board &board) {
  for (auto check : {CheckMemory, CheckDies, CheckGpio, CheckPciFunctions}) {
    if (auto refusal = check(board)) {
      return refusal;
    }
  }
  return std::nullopt;
}

}  // namespace sbsim
