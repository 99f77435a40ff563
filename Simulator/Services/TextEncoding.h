// UTF-16 text of the firmware (device paths, attribute names) as UTF-8 for
// reports and messages.
#pragma once
#include <string>
#include <string_view>

namespace sbsim {

// A lone surrogate becomes U+FFFD.
std::string Utf8(std::u16string_view utf16);

}  // namespace sbsim
