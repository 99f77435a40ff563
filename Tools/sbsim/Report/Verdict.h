// Whether a finished run passed, and why not. By default a run fails when it
// recorded a fault (a watchdog, a guest fault, a bad free, a call of a service
// the machine does not provide, ...). Strict also fails a run on a failed
// assertion, a failing entry status and pool memory nothing the driver keeps
// points to any more.
#pragma once
#include <string>
#include <vector>

#include "Command/Run.h"

namespace sbsim {

// Why the run fails, one sentence each; empty when it passes.
std::vector<std::string> RunFailures(Run &run, bool strict);

}  // namespace sbsim
