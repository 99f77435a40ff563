/*
 * Renders recorded signals as a VCD waveform dump. A signal's index in the input gives its
 * identifier code, which ties together its declaration, initial value and changes. Declarations
 * are grouped by scope, and changes are merged across signals into one ascending timeline.
 */
#include "Vcd.h"

#include <algorithm>
#include <map>

namespace sbsim {
namespace {

// Identifier codes: printable characters '!' to '~', several for more signals.
std::string Code(size_t index) {
  // The extra decrement makes codes of different lengths distinct: 0 gives "!", 93 gives "~", and
  // 94 gives "!!", not a repeat.
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + index % 94));
    index /= 94;
  } while (index-- > 0);
  return code;
}

// A single bit is written directly before its code; wider values need "b" and a blank. Leading
// zeros are dropped but one digit stays: 5 in 8 bits is "b101", 0 is "b0". No value gives "x".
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

// Names in a dump may hold no blanks.
std::string Identifier(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '_');
  return name.empty() ? "_" : name;
}

}  // namespace

std::string WriteVcd(const std::vector<VcdSignal> &signals, TimeNs endNs) {
  std::string out;
  out += "$version sbsim $end\n";
  out += "$timescale 1ns $end\n";
  // Grouping stores indexes, so a signal keeps its code although scopes are written in sorted
  // order.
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
  out += "#0\n$dumpvars\n";
  for (size_t i = 0; i < signals.size(); ++i) {
    out += Value(signals[i].width, signals[i].initial, Code(i)) + "\n";
  }
  out += "$end\n";
  // Every change in time order; at one time the last change of a signal holds.
  std::map<TimeNs, std::map<size_t, uint64_t>> changes;
  for (size_t i = 0; i < signals.size(); ++i) {
    for (const auto &[time, value] : signals[i].changes) {
      changes[time][i] = value;
    }
  }
  for (const auto &[time, values] : changes) {
    out += "#" + std::to_string(time) + "\n";
    for (const auto &[index, value] : values) {
      out += Value(signals[index].width, value, Code(index)) + "\n";
    }
  }
  // A closing timestamp extends the dump to the end of the run when the last change comes earlier.
  if (changes.empty() || changes.rbegin()->first < endNs) {
    out += "#" + std::to_string(endNs) + "\n";
  }
  return out;
}

}  // namespace sbsim
