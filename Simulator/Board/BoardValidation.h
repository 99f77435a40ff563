// Whether a Board can be built, checked before anything is built. The board-file
// loader (and so `sbsim check`) and SimulatedBoard apply this same check, so a
// board the loader accepts is always one the builder can build.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>

#include "Board/Board.h"

namespace sbsim {

// Why a board is refused: the JSON path of the entry at fault, in the board
// file's terms ("$" for the whole board, "$.pciFunctions[1].devicePath"), and
// what is wrong with it. The loader and the builder refuse with it alike; the
// builder throws it.
class BoardRefusal : public std::runtime_error {
 public:
  BoardRefusal(std::string path, std::string message)
      : std::runtime_error(path + ": " + message), path(std::move(path)), message(std::move(message)) {}
  std::string path;
  std::string message;
};

// The highest socket and die numbers a board may list.
constexpr uint8_t kMaxSocket = 1;
constexpr uint8_t kMaxDie = 3;

// The least memory a machine may have: pool is committed a MiB at a time, and
// the built-in board's boot and script take a few KiB of it.
constexpr uint64_t kMinMemoryBytes = uint64_t{1} << 20;

// Whether the board lists this die (and so has its GPIO bank).
bool DieListed(const Board &board, uint8_t socket, uint8_t die);

// The first entry of the board that cannot be built as given, or nothing.
std::optional<BoardRefusal> ValidateBoard(const Board &board);

}  // namespace sbsim
