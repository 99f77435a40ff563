// A per-thread timer of processor time, delivered as a signal to that thread.
#include "Core/ThreadCpuTimer.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace sbsim {

bool MakeThreadCpuTimer(int signal, void *value, timer_t *timer) {
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signal;
  event.sigev_value.sival_ptr = value;
  event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  return timer_create(CLOCK_THREAD_CPUTIME_ID, &event, timer) == 0;
}

void SetTimerPeriod(timer_t timer, uint64_t periodNs) {
  itimerspec period{};
  period.it_value.tv_sec = static_cast<time_t>(periodNs / 1000000000u);
  period.it_value.tv_nsec = static_cast<long>(periodNs % 1000000000u);
  period.it_interval = period.it_value;
  timer_settime(timer, 0, &period, nullptr);
}

}  // namespace sbsim
