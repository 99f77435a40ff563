// Writing JUnit XML for the board runs.
#include "Outputs/JUnit.h"

#include <cstdio>

namespace sbsim {
namespace {

// Text as XML character data or an attribute value; control characters XML
// cannot carry become '?'.
std::string Escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would turn into question marks.
        out += (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') ? '?' : c;
    }
  }
  return out;
}

// Always three decimals: 1.5 becomes "1.500".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

}  // namespace

std::string JUnitXml(const std::vector<JUnitCase> &cases) {
  size_t failures = 0, errors = 0;
  double seconds = 0;
  for (const JUnitCase &c : cases) {
    // A case with both an error and failures counts as an error only, matching the order of the
    // branches that write it below. The two totals therefore never count one case twice.
    failures += !c.failures.empty() && c.error.empty();
    errors += !c.error.empty();
    seconds += c.seconds;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // There is a single suite, so its totals are also those of the enclosing element and the same
  // attributes serve both.
  std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failures) +
                       "\" errors=\"" + std::to_string(errors) + "\" time=\"" + Seconds(seconds) + "\"";
  xml += "<testsuites" + counts + ">\n";
  xml += "  <testsuite name=\"sbsim\"" + counts + ">\n";
  for (const JUnitCase &c : cases) {
    xml += "    <testcase classname=\"sbsim\" name=\"" + Escaped(c.name) + "\" time=\"" + Seconds(c.seconds) + "\"";
    if (!c.error.empty()) {
      xml += ">\n      <error message=\"" + Escaped(c.error) + "\"/>\n    </testcase>\n";
    } else if (!c.failures.empty()) {
      // The attribute carries just the first reason as a headline; the element's text lists them
      // all, one a line.
      xml += ">\n      <failure message=\"" + Escaped(c.failures.front()) + "\">" + Escaped(Joined(c.failures)) +
             "</failure>\n    </testcase>\n";
    } else {
      xml += "/>\n";
    }
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace sbsim
