// Handing on a signal that a handler of ours does not take: to the handler
// installed before ours, else to the default action, as if ours were not there.
#pragma once
#include <signal.h>

namespace sbsim {

// Calls the handler that previous names, if it names one: true when it did.
bool CallPreviousHandler(const struct sigaction &previous, int signal, siginfo_t *info, void *context);

// Meets the signal's default action: a faulting instruction runs again on
// return and now meets it; a sent signal is raised again.
void MeetDefaultAction(int signal, const siginfo_t *info);

}  // namespace sbsim
