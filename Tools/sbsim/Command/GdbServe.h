// `sbsim run BOARD --image IMAGE.efi --gdb stdio|PORT`: the run of a firmware
// image under gdb's control, the gdb stub serving on standard input and output
// or on 127.0.0.1:PORT. Every run (and every replay for a reverse step) happens
// in a child process of its own (Debugger/Replay.h).
#pragma once
#include <functional>
#include <ostream>
#include <string>

#include "Board/SimulatedBoard.h"
#include "FirmwareImage/Emulator.h"

namespace sbsim {

// Runs the board with debugger attached, its report written to report (on
// standard error when gdb talks over standard output), and calls boardMade
// with the board once it is built. Returns the run's exit status.
using DebuggedRun = std::function<int(EmulatorDebugger &debugger,
                                      const std::function<void(SimulatedBoard &)> &boardMade, std::ostream &report)>;

// where: "stdio" or a TCP port. Returns the exit status of the run, 1 when gdb
// killed it, 2 when the image or where is unusable (said on err).
int ServeGdb(const std::string &where, const std::string &imagePath, std::ostream &err, const DebuggedRun &run);

}  // namespace sbsim
