// Writing value-change dumps.
#include "Outputs/Vcd.h"

#include <algorithm>
#include <map>

namespace sbsim {
namespace {

// Identifier codes: printable characters '!' to '~', several for more signals.
std::string Code(size_t index) {
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + index % 94));
    index /= 94;
  } while (index-- > 0);
  return code;
}

std::string Value(unsigned width, std::optional<uint64_t> value, const std::string &code) {
  if (width == 1) {
    return (value ? (*value & 1 ? "1" : "0") : std::string("x")) + code;
  }
  std::string bits;
  if (!value) {
    bits = "x";
  } else {
    for (int bit = static_cast<int>(width) - 1; bit >= 0; --bit) {
      bits.push_back((*value >> bit) & 1 ? '1' : '0');
    }
    size_t first = bits.find('1');
    bits = first == std::string::npos ? "0" : bits.substr(first);
  }
  return "b" + bits + " " + code;
}

// The bits of a value that a signal of this width shows.
uint64_t Masked(unsigned width, uint64_t value) {
  return width >= 64 ? value : value & ((uint64_t{1} << width) - 1);
}

// Names in a dump may hold no blanks.
std::string Identifier(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '_');
  return name.empty() ? "_" : name;
}

// A signal's value at 0 (its initial value, or its last change at 0) and its
// later changes: at one time the last change holds, and a change to the value
// the signal already has is left out.
struct Timeline {
  std::optional<uint64_t> atZero;
  std::map<TimeNs, uint64_t> changes;
};

Timeline TimelineOf(const VcdSignal &signal) {
  std::map<TimeNs, uint64_t> lastAt;
  for (const auto &[time, value] : signal.changes) lastAt[time] = Masked(signal.width, value);
  Timeline timeline;
  if (signal.initial) timeline.atZero = Masked(signal.width, *signal.initial);
  if (auto zero = lastAt.find(0); zero != lastAt.end()) timeline.atZero = zero->second;
  std::optional<uint64_t> value = timeline.atZero;
  for (const auto &[time, next] : lastAt) {
    if (next != value) timeline.changes[time] = next;
    value = next;
  }
  return timeline;
}

}  // namespace

std::string WriteVcd(const std::vector<VcdSignal> &signals, TimeNs endNs) {
  std::string out;
  out += "$version sbsim $end\n";
  out += "$timescale 1ns $end\n";
  std::map<std::string, std::vector<size_t>> byScope;
  for (size_t i = 0; i < signals.size(); ++i) {
    byScope[signals[i].scope].push_back(i);
  }
  for (const auto &[scope, members] : byScope) {
    out += "$scope module " + Identifier(scope) + " $end\n";
    for (size_t i : members) {
      const VcdSignal &signal = signals[i];
      out += "$var wire " + std::to_string(signal.width) + " " + Code(i) + " " + Identifier(signal.name) + " $end\n";
    }
    out += "$upscope $end\n";
  }
  out += "$enddefinitions $end\n";
  std::vector<std::optional<uint64_t>> atZero;
  std::map<TimeNs, std::map<size_t, uint64_t>> changes;
  for (size_t i = 0; i < signals.size(); ++i) {
    Timeline timeline = TimelineOf(signals[i]);
    atZero.push_back(timeline.atZero);
    for (const auto &[time, value] : timeline.changes) changes[time][i] = value;
  }
  out += "#0\n$dumpvars\n";
  for (size_t i = 0; i < signals.size(); ++i) {
    out += Value(signals[i].width, atZero[i], Code(i)) + "\n";
  }
  out += "$end\n";
  for (const auto &[time, values] : changes) {
    out += "#" + std::to_string(time) + "\n";
    for (const auto &[index, value] : values) {
      out += Value(signals[index].width, value, Code(index)) + "\n";
    }
  }
  TimeNs lastTime = changes.empty() ? 0 : changes.rbegin()->first;
  if (lastTime < endNs) {
    out += "#" + std::to_string(endNs) + "\n";
  }
  return out;
}

}  // namespace sbsim
