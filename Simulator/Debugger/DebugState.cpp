// The debugger's state as text, to pass from one replay to the next.
#include "Debugger/DebugState.h"

#include <sstream>

namespace sbsim {
namespace {

// Turns a DebugState into blank-separated text and back. The text carries no field names, so
// writer and parser must keep the same order, and each list starts with its count. Parsing gives
// nothing when a field is missing or out of range.
template <typename T>
void PutList(std::ostringstream &out, const std::vector<T> &values) {
  out << values.size();
  for (const T &value : values) {
    out << ' ' << value;
  }
  out << '\n';
}

template <typename T>
bool GetList(std::istringstream &in, std::vector<T> &values) {
  size_t count = 0;
  // Checked before the resize, so a damaged count cannot demand a huge allocation: 65536 passes,
  // 65537 fails.
  if (!(in >> count) || count > 1u << 16) {
    return false;
  }
  values.resize(count);
  for (T &value : values) {
    if (!(in >> value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string SerializeDebugState(const DebugState &state) {
  std::ostringstream out;
  // An empty reply would leave no token and shift the parse, so "-" stands for it; a reply must
  // contain no whitespace, where >> stops.
  out << static_cast<int>(state.goal) << ' ' << state.position << ' ' << state.connected << ' ' << state.noAck << ' '
      << (state.reply.empty() ? "-" : state.reply) << '\n';
  PutList(out, state.softwareBreakpoints);
  PutList(out, state.hardwareBreakpoints);
  PutList(out, state.portBreakpoints);
  // One Write watch of 8 bytes at 4096 gives "1 2 4096 8".
  out << state.watchpoints.size();
  for (const Watchpoint &watch : state.watchpoints) {
    out << ' ' << static_cast<int>(watch.kind) << ' ' << watch.address << ' ' << watch.length;
  }
  out << '\n';
  return out.str();
}

std::optional<DebugState> ParseDebugState(const std::string &text) {
  std::istringstream in(text);
  DebugState state;
  int goal = 0;
  // The bound follows Goal's last enumerator, FindLastHit, and must grow with it.
  if (!(in >> goal >> state.position >> state.connected >> state.noAck >> state.reply) || goal < 0 || goal > 2) {
    return std::nullopt;
  }
  state.goal = static_cast<DebugState::Goal>(goal);
  if (state.reply == "-") {
    state.reply.clear();
  }
  size_t watches = 0;
  if (!GetList(in, state.softwareBreakpoints) || !GetList(in, state.hardwareBreakpoints) ||
      !GetList(in, state.portBreakpoints) || !(in >> watches) || watches > 1u << 16) {
    return std::nullopt;
  }
  for (size_t i = 0; i < watches; i++) {
    int kind = 0;
    Watchpoint watch{};
    if (!(in >> kind >> watch.address >> watch.length) || kind < 2 || kind > 4) {
      return std::nullopt;
    }
    watch.kind = static_cast<Watchpoint::Kind>(kind);
    state.watchpoints.push_back(watch);
  }
  return state;
}

}  // namespace sbsim
