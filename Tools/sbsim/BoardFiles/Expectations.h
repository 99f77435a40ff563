// Expectations: checks a board file states on its own report ("expect"), each a
// path into the JSON report and what the value there must be. They are checked
// after the run; each failing one says where it is, what it expected and what
// the report holds.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace sbsim {

// One step of a path into a JSON document: a member by name, or an array
// element by index (negative: from the end, -1 the last).
struct PathStep {
  std::optional<std::string> member;
  int64_t index = 0;
};

struct Expectation {
  std::string where;  // the entry's place in the board file, "$.expect[2]"
  std::string path;   // the path into the report, as written
  std::vector<PathStep> steps;
  std::optional<nlohmann::ordered_json> equals;    // the value is this
  // a text holding this text, or an array holding an element equal to this;
  // an object matches an element that has its members (and maybe more)
  std::optional<nlohmann::ordered_json> contains;
  std::optional<nlohmann::ordered_json> atLeast, atMost;    // a number within these bounds
  std::optional<uint64_t> length;         // an array, object or text of this many elements or characters
};

// The keys an entry of "expect" may hold.
const std::vector<std::string> &ExpectationKeys();

// Reads one entry of a board file's "expect" list (its keys already checked);
// on error the JSON path of the bad value and what is wrong with it.
struct ExpectationError {
  std::string path;
  std::string message;
};
std::variant<Expectation, ExpectationError> ParseExpectation(const nlohmann::ordered_json &entry, const std::string &where);

// The expectations the report does not meet, one line each: where the
// expectation is, the path, what was expected and what was found.
std::vector<std::string> CheckExpectations(const std::vector<Expectation> &expectations, const nlohmann::ordered_json &report);

}  // namespace sbsim
