// Names of parameterized test cases made of the words of their data, so that a
// case keeps its name on every build and when cases are added around it.
#pragma once
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sbtest {

// The letters and digits of the parts, each word capitalised: "$.dies[1]",
// "listed twice" → "Dies1ListedTwice". A longer name keeps its beginning and
// its end, where cases of one table differ, to `longest` characters.
inline std::string CaseName(std::initializer_list<std::string_view> parts, size_t longest = 44) {
  std::string name;
  for (std::string_view part : parts) {
    bool startWord = true;
    for (char c : part) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        name += startWord ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        startWord = false;
      } else {
        startWord = true;
      }
    }
  }
  if (name.size() <= longest) {
    return name;
  }
  size_t tail = longest / 3;
  return name.substr(0, longest - tail) + name.substr(name.size() - tail);
}

}  // namespace sbtest
