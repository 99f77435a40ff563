// Text for a terminal: texts that come from a board file or from the image (a
// board's name, attribute values, what a UART sent) may hold control
// characters, which a terminal would act on. They are shown escaped instead.
#pragma once
#include <string>
#include <string_view>

namespace sbsim {

// text with every control character but the line feed written as \xHH (C0 and
// DEL) or \u00HH (C1, as UTF-8 encodes it).
std::string EscapeControlCharacters(std::string_view text);

}  // namespace sbsim
