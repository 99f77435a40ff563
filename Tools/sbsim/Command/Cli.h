// The sbsim command: its command line, as a function that tests call in-process.
#pragma once
#include <istream>
#include <ostream>

namespace sbsim {

// Runs the command with its arguments (argv[0] the program name); returns the
// exit status: 0 the run completed, 1 it completed with a fault recorded, 2 a
// bad command line or board file (one line on err, nothing run). The board
// file - is read from in.
int SbsimMain(int argc, const char *const *argv, std::istream &in, std::ostream &out, std::ostream &err);
// The same, reading the board file - from standard input.
int SbsimMain(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

}  // namespace sbsim
