// Board files: a board and its script in JSON (docs/BOARD-FORMAT.md), parsed
// into sbsim::Board and a Script. Every check a board file must pass is made
// here, ValidateBoard's included, so that `sbsim check` and `sbsim run` refuse
// the same files and every file they accept can be built.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "BoardFiles/Expectations.h"
#include "BoardFiles/Script.h"
#include "Board/Board.h"
#include "Board/BoardValidation.h"
#include "Services/TextEncoding.h"

namespace sbsim {

// How deep a board file or a stored report may nest its arrays and objects: far
// more than either needs, little enough that copying a value cannot exhaust the
// stack.
inline constexpr size_t kMaxJsonNesting = 64;

struct BoardFile {
  Board board;
  Script script;
  bool builtinScript = false;  // the file had no script of its own
  std::vector<Expectation> expect;  // checks on the run's report
};

// A refusal names the JSON path of the bad value ("$" for the document,
// "$.usbPortTable.ports[2].type") and what is wrong with it.
std::variant<BoardFile, BoardRefusal> ParseBoardFile(std::string_view text);

// "FILE: PATH: MESSAGE", the one line sbsim prints for a bad file.
std::string FormatBoardRefusal(const std::string &file, const BoardRefusal &refusal);

// The built-in board file, as compiled into the program.
std::string_view BuiltinBoardText();
BoardFile BuiltinBoard();

// Whether a device-path text converts to a device path. Board files may only
// name paths that do (an empty port-table text stays allowed: it is how a
// board provides a text that converts to nothing).
bool DevicePathTextConverts(const std::u16string &text);

// Every key the loader accepts, as JSON paths with "[]" for array elements and
// "*" for free keys of a map ("$.cmos.*", "$.dies[].socket"), for the schema test.
const std::vector<std::string> &BoardFileKeys();

// UTF-16 text from the UTF-8 of a board file (Utf8 is the other way).
std::u16string Utf16(std::string_view utf8);

}  // namespace sbsim
