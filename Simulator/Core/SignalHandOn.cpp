// Signals our handlers do not take, handed on to the previous handler or the default action.
#include "Core/SignalHandOn.h"

namespace sbsim {

bool CallPreviousHandler(const struct sigaction &previous, int signal, siginfo_t *info, void *context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return true;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return true;
  }
  return false;
}

void MeetDefaultAction(int signal, const siginfo_t *info) {
  ::signal(signal, SIG_DFL);
  if (info->si_code <= 0) {
    raise(signal);
  }
}

}  // namespace sbsim
