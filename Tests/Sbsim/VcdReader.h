// A small reader of value-change dumps, enough to check what sbsim writes: the
// header, $timescale, $scope/$var declarations, the timestamps and the value
// changes ($dumpvars values are changes at their timestamp).
#pragma once
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sbtest {

struct VcdTrace {
  unsigned width = 1;
  std::vector<std::pair<uint64_t, std::string>> changes;  // time, value ("0", "1", "x" or bits)

  // The value at a time as written ("" before any value).
  std::string BitsAt(uint64_t time) const {
    std::string value;
    for (const auto &[at, bits] : changes) {
      if (at > time) break;
      value = bits;
    }
    return value;
  }
  // The one-bit value at a time ('?' before any value).
  char ValueAt(uint64_t time) const {
    std::string bits = BitsAt(time);
    return bits.empty() ? '?' : bits.back();
  }
  // Times at which the value changed to the given one-bit value.
  std::vector<uint64_t> EdgesTo(char value) const {
    std::vector<uint64_t> edges;
    char last = '?';
    for (const auto &[at, bits] : changes) {
      char now = bits.empty() ? '?' : bits.back();
      if (now == value && last != value && last != '?') edges.push_back(at);
      last = now;
    }
    return edges;
  }
};

struct VcdFile {
  std::string timescale;
  std::map<std::string, VcdTrace> signals;  // "scope.name"
  std::vector<uint64_t> times;              // every timestamp, as written
  std::string error;                        // empty when the file was read
};

inline VcdFile ReadVcd(const std::string &text) {
  VcdFile file;
  std::istringstream in(text);
  std::vector<std::string> scopes;
  std::map<std::string, std::string> byCode;
  std::string word;
  bool definitions = true;
  uint64_t time = 0;
  bool timeSeen = false;
  auto until_end = [&in](std::vector<std::string> &words) {
    std::string w;
    while (in >> w && w != "$end") words.push_back(w);
    return w == "$end";
  };
  while (in >> word) {
    if (definitions) {
      std::vector<std::string> words;
      if (word == "$enddefinitions") {
        if (!until_end(words)) file.error = "unterminated $enddefinitions";
        definitions = false;
      } else if (word == "$timescale") {
        until_end(words);
        for (const std::string &w : words) file.timescale += w;
      } else if (word == "$scope") {
        if (!until_end(words) || words.size() != 2) file.error = "bad $scope";
        else scopes.push_back(words[1]);
      } else if (word == "$upscope") {
        until_end(words);
        if (scopes.empty()) file.error = "$upscope without $scope";
        else scopes.pop_back();
      } else if (word == "$var") {
        if (!until_end(words) || words.size() != 4) {
          file.error = "bad $var";
        } else {
          std::string name = (scopes.empty() ? "" : scopes.back() + ".") + words[3];
          file.signals[name].width = static_cast<unsigned>(std::stoul(words[1]));
          byCode[words[2]] = name;
        }
      } else if (word[0] == '$') {
        until_end(words);
      } else {
        file.error = "unexpected " + word + " in the header";
      }
    } else if (word[0] == '#') {
      uint64_t next = std::stoull(word.substr(1));
      if (timeSeen && next < time) file.error = "time goes backwards at " + word;
      time = next;
      timeSeen = true;
      file.times.push_back(time);
    } else if (word == "$dumpvars" || word == "$end") {
    } else if (word[0] == 'b') {
      std::string code;
      in >> code;
      if (!byCode.count(code)) file.error = "unknown code " + code;
      else file.signals[byCode[code]].changes.emplace_back(time, word.substr(1));
    } else if (word[0] == '0' || word[0] == '1' || word[0] == 'x' || word[0] == 'z') {
      std::string code = word.substr(1);
      if (!byCode.count(code)) file.error = "unknown code " + code;
      else file.signals[byCode[code]].changes.emplace_back(time, word.substr(0, 1));
    } else {
      file.error = "unexpected " + word;
    }
    if (!file.error.empty()) break;
  }
  if (definitions && file.error.empty()) file.error = "no $enddefinitions";
  return file;
}

}  // namespace sbtest
