// `sbsim inject`: runs a board once, then once for each call of that run that
// can fail and each status it may fail with, with exactly that call failing;
// a row for each case says what the failure changed.
#pragma once
#include <optional>
#include <ostream>
#include <string>

#include "Outputs/Outputs.h"

namespace sbsim {

struct InjectOptions {
  std::string boardName;  // as messages name the board: its file, or "built-in board"
  std::string boardText;  // the board file
  std::string imagePath;
  unsigned jobs = 1;
  bool json = false;   // a JSON line a case instead of the table
  bool exact = false;
  bool trace = false;  // each case's port trace: in its JSON line, or after the table
  TraceFilter traceFilter;
  std::optional<std::string> junitPath;  // a test case a case
  std::optional<std::string> saveDir;    // each case's board file
};

// The exit status: 0 no case recorded a fault, 1 one did (a guest fault, the
// watchdog, a bad free, pool nothing the driver keeps points to), 2 the board
// or an output could not be used and nothing ran.
int InjectCampaign(const InjectOptions &options, std::ostream &out, std::ostream &err);

}  // namespace sbsim
