// Parsing a board file's expectations and checking them against its report.
#include "BoardFiles/Expectations.h"
#include "Core/CountText.h"

#include "Report/JsonText.h"

#include <algorithm>
#include <cctype>

namespace sbsim {
namespace {

using Json = nlohmann::ordered_json;

// The cast matters because std::isalnum is undefined for a negative char, which a byte of a
// non-ASCII UTF-8 letter can be.
bool NameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A value as a message shows it: JSON, cut short when long.
std::string Shown(const Json &value) { return ShownJson(value, 120); }

// Writes out only the first count steps, so that Lookup can name the container where a step
// failed: for "$.steps[2].status" failing at "status", count is 2 and the text stops at the
// element.
std::string PathText(const std::vector<PathStep> &steps, size_t count) {
  std::string text = "$";
  for (size_t i = 0; i < count; ++i) {
    const PathStep &step = steps[i];
    text = step.member ? JsonMember(text, *step.member) : JsonElement(text, step.index);
  }
  return text;
}

// The value at the path, or why there is none.
std::variant<const Json *, std::string> Lookup(const Json &document, const std::vector<PathStep> &steps) {
  // Walks by pointer without copying, so the result points into document and lasts only as long as
  // document stays alive and unchanged.
  const Json *at = &document;
  for (size_t i = 0; i < steps.size(); ++i) {
    const PathStep &step = steps[i];
    std::string where = PathText(steps, i);
    if (step.member) {
      if (!at->is_object()) {
        return where + " is " + std::string(at->type_name()) + ", not an object";
      }
      auto found = at->find(*step.member);
      if (found == at->end()) {
        return where + " has no member " + Json(*step.member).dump();
      }
      at = &*found;
    } else {
      if (!at->is_array()) {
        return where + " is " + std::string(at->type_name()) + ", not an array";
      }
      int64_t size = static_cast<int64_t>(at->size());
      // With 3 elements, -1 becomes 2, the last, while -4 becomes -1 and is refused below, as 3
      // is. An empty array refuses every index.
      int64_t index = step.index < 0 ? size + step.index : step.index;
      if (index < 0 || index >= size) {
        return where + " has " + Count(static_cast<uint64_t>(size), "element", "elements") + ", no [" +
               std::to_string(step.index) + "]";
      }
      at = &(*at)[static_cast<size_t>(index)];
    }
  }
  return at;
}

// Whether value matches wanted: equal, or for objects, holding each of
// wanted's members with a matching value (other members may be there too).
bool Matches(const Json &value, const Json &wanted) {
  // Arrays and plain values must be equal as a whole; the leniency about additional members does
  // not reach objects held inside an array.
  if (!wanted.is_object() || !value.is_object()) {
    return value == wanted;
  }
  // Recursing gives nested objects the same leniency: {"a":{"b":1}} matches
  // {"a":{"b":1,"c":2},"d":3}. An empty wanted object matches any object.
  for (const auto &[key, member] : wanted.items()) {
    auto found = value.find(key);
    if (found == value.end() || !Matches(*found, member)) {
      return false;
    }
  }
  return true;
}

// Text is measured in bytes of UTF-8, so "é" counts 2. Numbers, booleans and null are turned away
// here because the library's own size() would answer 1 or 0 for them.
std::optional<size_t> LengthOf(const Json &value) {
  if (value.is_string()) return value.get<std::string>().size();
  if (value.is_array() || value.is_object()) return value.size();
  return std::nullopt;
}

// What the value fails of the expectation, or nothing when it meets it all.
std::optional<std::string> Mismatch(const Expectation &expect, const Json &value) {
  // The checks run in a fixed order and the first one failed is the only one reported. This one
  // compares the whole value, so an object with an additional member fails it.
  if (expect.equals && value != *expect.equals) {
    return "expected " + Shown(*expect.equals) + ", found " + Shown(value);
  }
  if (expect.contains) {
    bool found = false;
    // The type of the value picks the meaning: substring, members or element. Any other pairing,
    // such as a number sought in a text, leaves found false. Looking for [1] in [1,2] fails, since
    // no element is itself [1].
    if (value.is_string() && expect.contains->is_string()) {
      found = value.get<std::string>().find(expect.contains->get<std::string>()) != std::string::npos;
    } else if (value.is_object()) {
      found = Matches(value, *expect.contains);
    } else if (value.is_array()) {
      found = std::any_of(value.begin(), value.end(), [&](const Json &element) { return Matches(element, *expect.contains); });
    }
    if (!found) {
      return "expected something containing " + Shown(*expect.contains) + ", found " + Shown(value);
    }
  }
  if (expect.atLeast || expect.atMost) {
    // Must come before get<double>(), which throws for a value such as a text.
    if (!value.is_number()) {
      return "expected a number, found " + Shown(value);
    }
    // Both bounds are inclusive and compared as doubles, so integers beyond 2^53 may be rounded
    // first.
    double number = value.get<double>();
    if (expect.atLeast && number < expect.atLeast->get<double>()) {
      return "expected at least " + Shown(*expect.atLeast) + ", found " + Shown(value);
    }
    if (expect.atMost && number > expect.atMost->get<double>()) {
      return "expected at most " + Shown(*expect.atMost) + ", found " + Shown(value);
    }
  }
  if (expect.length) {
    std::optional<size_t> length = LengthOf(value);
    if (!length) {
      return "expected something with a length, found " + Shown(value);
    }
    if (*length != *expect.length) {
      return "expected length " + std::to_string(*expect.length) + ", found length " + std::to_string(*length) +
             ": " + Shown(value);
    }
  }
  return std::nullopt;
}

// A path in the form "$.steps[2].status", "$.uarts[\"0x3f8\"].text",
// "$.faults[-1]"; names made of letters, digits and '_' may follow a dot.
// Nothing when the text is not such a path; error then says why.
std::optional<std::vector<PathStep>> ParseJsonPath(const std::string &text, std::string &error) {
  if (text.empty() || text[0] != '$') {
    error = "a path starts with $";
    return std::nullopt;
  }
  std::vector<PathStep> steps;
  size_t i = 1;
  while (i < text.size()) {
    if (text[i] == '.') {
      // After the increment, start is the zero-based place of the name and also the one-based
      // place of the dot, which the message uses: in "$." both are 2.
      size_t start = ++i;
      while (i < text.size() && NameCharacter(text[i])) ++i;
      if (i == start) {
        error = "a name must follow the '.' at character " + std::to_string(start);
        return std::nullopt;
      }
      steps.push_back({text.substr(start, i - start), 0});
    } else if (text[i] == '[') {
      size_t close = text.find(']', i);
      if (i + 1 < text.size() && text[i + 1] == '"') {
        // A quoted name may itself hold ']': take the JSON string up to the '"]' that ends it.
        close = text.find("\"]", i + 2);
        // Moves from the closing quote to the ']' so that the quote stays in the name parsed
        // below. In $["a]b"] the quote is at 6 and close becomes 7, making inside "a]b" with both
        // its quotes.
        close = close == std::string::npos ? close : close + 1;
      }
      if (close == std::string::npos) {
        error = "the '[' at character " + std::to_string(i + 1) + " is not closed";
        return std::nullopt;
      }
      std::string inside = text.substr(i + 1, close - i - 1);
      // With exceptions off, malformed text gives a discarded value, neither string nor integer,
      // and so ends in the error branch, as [] and [1.5] do.
      Json name = Json::parse(inside, nullptr, false);
      if (name.is_string()) {
        steps.push_back({name.get<std::string>(), 0});
      } else if (name.is_number_integer()) {
        steps.push_back({std::nullopt, name.get<int64_t>()});
      } else {
        error = "[" + inside + "] is neither an index nor a quoted name";
        return std::nullopt;
      }
      i = close + 1;
    } else {
      error = "unexpected '" + std::string(1, text[i]) + "' at character " + std::to_string(i + 1);
      return std::nullopt;
    }
  }
  // A bare "$" gives no steps, which Lookup resolves to the whole document.
  return steps;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. A key
// added to ParseExpectation belongs here too.
const std::vector<std::string> &ExpectationKeys() {
  static const std::vector<std::string> keys{"path", "equals", "contains", "atLeast", "atMost", "length"};
  return keys;
}

// Stops at the first bad value. An entry that is not an object has no "path" to find and is
// refused by the first check.
std::variant<Expectation, ExpectationError> ParseExpectation(const Json &entry, const std::string &where) {
  Expectation expect;
  expect.where = where;
  auto path = entry.find("path");
  if (path == entry.end() || !path->is_string()) {
    // A missing path is blamed on the entry itself, one of the wrong type on its ".path" member.
    return ExpectationError{where + (path == entry.end() ? "" : ".path"), "an expectation needs a \"path\" text"};
  }
  expect.path = path->get<std::string>();
  std::string error;
  std::optional<std::vector<PathStep>> steps = ParseJsonPath(expect.path, error);
  if (!steps) {
    return ExpectationError{where + ".path", Json(expect.path).dump() + " is not a path into the report: " + error};
  }
  expect.steps = std::move(*steps);
  for (const char *bound : {"atLeast", "atMost"}) {
    if (auto found = entry.find(bound); found != entry.end()) {
      if (!found->is_number()) {
        return ExpectationError{where + "." + bound, "must be a number"};
      }
      (std::string(bound) == "atLeast" ? expect.atLeast : expect.atMost) = *found;
    }
  }
  if (auto found = entry.find("length"); found != entry.end()) {
    // The JSON parser stores only non-negative whole numbers as unsigned, so -1 and 3.0 are both
    // refused.
    if (!found->is_number_unsigned()) {
      return ExpectationError{where + ".length", "must be a whole number, 0 or more"};
    }
    expect.length = found->get<uint64_t>();
  }
  // Any JSON value will do, null included: an optional holding null still counts as given.
  if (auto found = entry.find("equals"); found != entry.end()) expect.equals = *found;
  if (auto found = entry.find("contains"); found != entry.end()) expect.contains = *found;
  // Without this, an entry with only a path would pass whenever anything at all is found there.
  if (!expect.equals && !expect.contains && !expect.atLeast && !expect.atMost && !expect.length) {
    return ExpectationError{where, "an expectation needs one of \"equals\", \"contains\", \"atLeast\", \"atMost\", "
                                   "\"length\""};
  }
  return expect;
}

// Gives at most one line for each expectation, in the order given; an empty result means that all
// were met.
std::vector<std::string> CheckExpectations(const std::vector<Expectation> &expectations, const Json &report) {
  std::vector<std::string> failures;
  for (const Expectation &expect : expectations) {
    std::variant<const Json *, std::string> found = Lookup(report, expect.steps);
    std::string head = expect.where + ": " + expect.path + ": ";
    if (const auto *missing = std::get_if<std::string>(&found)) {
      failures.push_back(head + "found nothing: " + *missing);
    } else if (std::optional<std::string> mismatch = Mismatch(expect, *std::get<const Json *>(found))) {
      failures.push_back(head + *mismatch);
    }
  }
  return failures;
}

}  // namespace sbsim
